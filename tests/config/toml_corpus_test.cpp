#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/config.h"
#include "support/corpora.h"

namespace tallyhaven {
namespace {

// Every document of the toml-test corpus, valid or not, must end in a Config
// or a message: never a crash or an escaping exception.
TEST(LoadConfigCorpus, EveryTomlTestFileEndsInAConfigOrAMessage) {
  const std::filesystem::path root = std::filesystem::path(TALLYHAVEN_CORPORA_DIR) / "toml-test" / "tests";
  if (testing::corpus_absent(root)) GTEST_SKIP() << "no corpus at " << root;
  int files = 0;
  int rejected = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".toml") continue;
    ++files;
    const std::string path = entry.path().string();
    auto result = load_config(*system_file_system(), path);
    if (!result) {
      ++rejected;
      EXPECT_TRUE(result.error().starts_with("config " + path + ": ") ||
                  result.error().starts_with("cannot read config " + path + ": "))
          << path << ": " << result.error();
      // Said in words, not in the reader's own.
      EXPECT_EQ(result.error().find(", saw "), std::string::npos) << path << ": " << result.error();
      EXPECT_EQ(result.error().find(path + ": in a"), std::string::npos) << path << ": " << result.error();
    }
  }
  EXPECT_GT(files, 500);
  // Almost every corpus document has keys that are not ours, or broken syntax.
  EXPECT_GT(rejected, files / 2);
}

// The TOML 1.0 cases of the corpus: the documents that hold no key at all
// are valid configurations; every invalid document is rejected.
TEST(LoadConfigCorpus, TomlOneCasesWithoutKeysPassAndInvalidOnesFail) {
  const std::filesystem::path root = std::filesystem::path(TALLYHAVEN_CORPORA_DIR) / "toml-test" / "tests";
  if (testing::corpus_absent(root / "files-toml-1.0.0")) GTEST_SKIP() << "no corpus at " << root;
  std::ifstream list(root / "files-toml-1.0.0");
  ASSERT_TRUE(list) << root;
  int empty_documents = 0;
  for (std::string line; std::getline(list, line);) {
    if (!line.ends_with(".toml")) continue;
    const std::string path = (root / line).string();
    auto result = load_config(*system_file_system(), path);
    if (line.starts_with("invalid/")) {
      EXPECT_FALSE(result.has_value()) << path;
      continue;
    }
    std::ifstream expected(root / (line.substr(0, line.size() - 5) + ".json"));
    std::string json((std::istreambuf_iterator<char>(expected)), std::istreambuf_iterator<char>());
    std::erase_if(json, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    if (json == "{}") {
      ++empty_documents;
      EXPECT_TRUE(result.has_value()) << path << ": " << result.error();
    }
  }
  EXPECT_GE(empty_documents, 5);
}

}  // namespace
}  // namespace tallyhaven
