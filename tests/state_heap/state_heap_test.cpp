// What reading and writing a large state costs on the heap beyond the
// state's own maps: the state file's text and little else, never a parsed
// document beside the maps.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "state/state.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

// Each block carries its size in front, aligned as malloc aligns.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const long long now = live_bytes += static_cast<long long>(size);
  for (long long peak = peak_bytes.load(); now > peak && !peak_bytes.compare_exchange_weak(peak, now);) {
  }
  return block + kHeader;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  live_bytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace tallyhaven {
namespace {

// The heap in use now, and the most in use since the last reset.
struct Heap {
  long long at_start = live_bytes.load();
  Heap() { peak_bytes = at_start; }
  long long peak_above() const { return peak_bytes.load() - at_start; }
  long long now_above() const { return live_bytes.load() - at_start; }
};

// A state like a watched folder's after years: 50,000 local files and a
// year of sales days, as a save writes it.
std::string large_state_text() {
  State state;
  char key[96];
  for (int i = 0; i < 50000; ++i) {
    std::snprintf(key, sizeof key, "/home/ann/Downloads/play/reports/earnings_2024%02d_%05d.csv", i % 12 + 1, i);
    state.pushed_files.emplace(key, std::string(64, "0123456789abcdef"[i % 16]));
  }
  for (int day = 1; day <= 365; ++day) {
    std::snprintf(key, sizeof key, "2024-%02d-%02d", day % 12 + 1, day % 28 + 1);
    state.apple_sales.emplace(key, std::string(64, 'a'));
  }
  for (int app = 0; app < 20; ++app) {
    auto& ids = state.apple_reviews[std::to_string(100000 + app)];
    for (int r = 0; r < 500; ++r) ids.push_back("review-" + std::to_string(app) + "-" + std::to_string(r));
  }
  return state_text(state);
}

TEST(StateHeap, ReadingTakesTheMapsAndLittleMore) {
  const std::string text = large_state_text();
  ASSERT_GT(text.size(), 6u * 1000 * 1000);
  Heap heap;
  auto state = parse_state_text(text);
  ASSERT_TRUE(state.has_value()) << state.error();
  ASSERT_EQ(state->pushed_files.size(), 50000u);
  const long long maps = heap.now_above();
  // While the maps grow, only the reader's small buffers stand beside them.
  EXPECT_LE(heap.peak_above(), maps + 64 * 1024) << "maps " << maps << ", text " << text.size();
}

// Loading the state file reads it a part at a time: its text never stands
// whole beside the maps.
TEST(StateHeap, LoadingTheFileTakesTheMapsAndLittleMore) {
  testing::TempDir dir;
  const std::string text = large_state_text();
  const std::string path = dir.write("collector-state.json", text);
  auto files = system_file_system();
  const StatePaths paths = resolve_state_paths(*files, path);
  Heap heap;
  LoadedState loaded = read_state(*files, paths, StateReading{false, false, std::chrono::milliseconds(0)});
  ASSERT_EQ(loaded.found.file, StateFindings::File::Read) << loaded.found.file_problem;
  ASSERT_EQ(loaded.state.pushed_files.size(), 50000u);
  const long long maps = heap.now_above();
  EXPECT_LE(heap.peak_above(), maps + 64 * 1024) << "maps " << maps << ", text " << text.size();
}

// A store that loads again over unchanged files (each `watch` pass) hands
// out the maps it holds, not a copy of them.
TEST(StateHeap, LoadingAgainTakesNoSecondCopy) {
  testing::TempDir dir;
  const std::string path = dir.write("collector-state.json", large_state_text());
  for (bool writes : {true, false}) {
    testing::TestEnv test;
    StateStore store(test.env, path, writes);
    const long long before = live_bytes.load();
    ASSERT_EQ(store.load().pushed_files.size(), 50000u) << writes;
    Heap heap;
    const long long maps = heap.at_start - before;
    ASSERT_EQ(store.load().pushed_files.size(), 50000u) << writes;
    EXPECT_LE(heap.peak_above(), 64 * 1024) << "maps " << maps << ", writes " << writes;
  }
}

// When another run changed the files, the maps read before are let go
// before the new ones are read.
TEST(StateHeap, LoadingChangedFilesHoldsTheMapsOnce) {
  testing::TempDir dir;
  const std::string path = dir.write("collector-state.json", large_state_text());
  testing::TestEnv test;
  StateStore store(test.env, path, true);
  ASSERT_EQ(store.load().pushed_files.size(), 50000u);
  {
    testing::TestEnv other;
    StateStore one_shot(other.env, path, true);
    State theirs;
    one_shot.remember(theirs, StateEntry{StateMap::PushedFiles, "/r/new.csv", Json(std::string(64, 'f'))});
  }
  Heap heap;
  ASSERT_EQ(store.load().pushed_files.size(), 50001u);
  EXPECT_LE(heap.peak_above(), 64 * 1024);
}

TEST(StateHeap, WritingTakesTheTextAndLittleMore) {
  const std::string text = large_state_text();
  auto state = parse_state_text(text);
  ASSERT_TRUE(state.has_value()) << state.error();
  Heap heap;
  const std::string written = state_text(*state);
  EXPECT_EQ(written, text);
  // The text written once, without a document of the maps or a second copy.
  EXPECT_LE(heap.peak_above(), static_cast<long long>(written.size() + written.size() / 8 + 64 * 1024));
}

}  // namespace
}  // namespace tallyhaven
