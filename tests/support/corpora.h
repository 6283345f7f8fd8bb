#pragma once
// The public parser corpora (TALLYHAVEN_CORPORA_DIR) that robustness tests
// read when they are there.

#include <filesystem>

namespace tallyhaven::testing {

// True when `path` (a corpus folder or file) is absent, so the calling test
// should skip. Under CI=true an absent corpus is also a failure of the
// calling test: CI must not stay green without it.
bool corpus_absent(const std::filesystem::path& path);

}  // namespace tallyhaven::testing
