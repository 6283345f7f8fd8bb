// The metrics file: what one run leaves, what it keeps of the others', and
// that the text is the exposition format node_exporter reads.

#include "monitor/metrics.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/file_bytes.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace tallyhaven {
namespace {

// The samples of `text` as "name{command}" → value, after checking what a
// scraper checks: every sample's family has one HELP and one TYPE line
// before its first sample, and no sample carries a timestamp.
std::map<std::string, std::string> read_back(const std::string& text) {
  std::set<std::string> helped, typed;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line ends without a line feed";
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("# HELP ")) {
      EXPECT_TRUE(helped.insert(line.substr(7, line.find(' ', 7) - 7)).second) << line;
    } else if (line.starts_with("# TYPE ")) {
      EXPECT_TRUE(line.ends_with(" gauge")) << line;
      EXPECT_TRUE(typed.insert(line.substr(7, line.find(' ', 7) - 7)).second) << line;
    }
  }
  auto samples = parse_metric_samples(text);
  EXPECT_TRUE(samples.has_value()) << samples.error();
  std::map<std::string, std::string> values;
  if (!samples) return values;
  for (const MetricSample& s : *samples) {
    EXPECT_TRUE(helped.contains(s.name) && typed.contains(s.name)) << s.name;
    values[s.name + "{" + s.labels.at("command") + "}"] = s.value;
  }
  return values;
}

CommandMetrics run_at(std::int64_t when, int status, std::uint64_t sent, std::uint64_t errors) {
  return CommandMetrics{when, status == 0 ? when : 0, status, 1.25, sent, errors};
}

class MetricsFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::TestEnv test;
  std::string path = (dir.path() / "tallyhaven.prom").string();
};

TEST_F(MetricsFile, ASuccessThenAFailureKeepTheLastSuccessAndTheOtherCommands) {
  ASSERT_TRUE(record_metrics(test.env, path, "apple_sync", run_at(1000, 0, 12, 0)));
  ASSERT_TRUE(record_metrics(test.env, path, "push", run_at(1100, 0, 1, 0)));
  ASSERT_TRUE(record_metrics(test.env, path, "apple_sync", run_at(2000, 1, 3, 2)));
  auto values = read_back(*testing::read_whole_file(path));
  const std::map<std::string, std::string> expected = {
      {"tallyhaven_collect_last_run_timestamp_seconds{apple_sync}", "2000"},
      {"tallyhaven_collect_last_success_timestamp_seconds{apple_sync}", "1000"},
      {"tallyhaven_collect_last_exit_status{apple_sync}", "1"},
      {"tallyhaven_collect_last_duration_seconds{apple_sync}", "1.250"},
      {"tallyhaven_collect_last_items_sent{apple_sync}", "3"},
      {"tallyhaven_collect_last_errors{apple_sync}", "2"},
      {"tallyhaven_collect_last_run_timestamp_seconds{push}", "1100"},
      {"tallyhaven_collect_last_success_timestamp_seconds{push}", "1100"},
      {"tallyhaven_collect_last_exit_status{push}", "0"},
      {"tallyhaven_collect_last_duration_seconds{push}", "1.250"},
      {"tallyhaven_collect_last_items_sent{push}", "1"},
      {"tallyhaven_collect_last_errors{push}", "0"},
  };
  EXPECT_EQ(values, expected);
  EXPECT_FALSE(std::filesystem::exists(metrics_temporary_path(path, ::getpid())));
  EXPECT_EQ(test.console->err_text(), "");
}

// The textfile folder is often shared: links planted at the temporary name
// and at the file itself are replaced, their targets untouched, and the
// file is one the exporter (another user) can read under any umask.
TEST_F(MetricsFile, PlantedLinksAreReplacedAndTheFileIsReadableByAll) {
  const std::string target_tmp = dir.write("victim-tmp", "keep me");
  const std::string target = dir.write("victim", "keep me too");
  std::filesystem::create_symlink(target_tmp, metrics_temporary_path(path, ::getpid()));
  std::filesystem::create_symlink(target, path);
  const mode_t old_mask = ::umask(077);
  auto recorded = record_metrics(test.env, path, "push", run_at(10, 0, 1, 0));
  ::umask(old_mask);
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(testing::read_whole_file(target_tmp).value(), "keep me");
  EXPECT_EQ(testing::read_whole_file(target).value(), "keep me too");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(metrics_temporary_path(path, ::getpid()))));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(read_back(*testing::read_whole_file(path)).size(), 6u);
}

// Another run keeps the lock: the file is still written, and one warning
// says that it was written without the lock.
TEST_F(MetricsFile, ALockThatCannotBeTakenIsSaidOnceAndTheFileWritten) {
  test.files->fail(testing::PlannedFault{testing::FileStep::Lock, ".lock", 0, "Resource temporarily unavailable"});
  ASSERT_TRUE(record_metrics(test.env, path, "push", run_at(10, 0, 1, 0)));
  EXPECT_EQ(read_back(*testing::read_whole_file(path)).size(), 6u);
  EXPECT_EQ(test.console->err_text(), "warning: metrics file " + path + ": lock " + path +
                                          ".lock not taken (another run held the lock for 5 s); written without it\n");
}

// Labels read back are written back escaped as the exposition format says,
// so a file holding a quote, a backslash or a line feed in a label still
// parses after the next run, and every command's samples are kept.
TEST_F(MetricsFile, LabelsSurviveTheirOwnEscaping) {
  const std::pair<std::string, std::string> labels[] = {
      {"\\\"", "\""}, {"\\\\", "\\"}, {"\\n", "\n"}, {"a\\\"b\\\\c\\nd", "a\"b\\c\nd"}, {"plain", "plain"},
  };
  for (const auto& [written, label] : labels) {
    const std::string text = "tallyhaven_collect_last_exit_status{command=\"" + written + "\"} 4\n";
    const MetricsByCommand read = read_command_metrics(text);
    ASSERT_EQ(read.size(), 1u) << written;
    EXPECT_EQ(read.begin()->first, label) << written;
    const std::string again = metrics_text(read);
    EXPECT_NE(again.find("{command=\"" + written + "\"} 4\n"), std::string::npos) << again;
    EXPECT_EQ(read_command_metrics(again), read) << written;

    testing::write_whole_file(path, again);
    ASSERT_TRUE(record_metrics(test.env, path, "push", run_at(10, 0, 1, 0)));
    auto samples = parse_metric_samples(*testing::read_whole_file(path));
    ASSERT_TRUE(samples) << samples.error();
    const MetricsByCommand after = read_command_metrics(*testing::read_whole_file(path));
    EXPECT_EQ(after.size(), label == "push" ? 1u : 2u) << written;
    EXPECT_TRUE(after.contains(label)) << written;
  }
}

TEST_F(MetricsFile, AFailureBeforeAnySuccessSaysNever) {
  ASSERT_TRUE(record_metrics(test.env, path, "watch", run_at(5000, 3, 0, 1)));
  auto values = read_back(*testing::read_whole_file(path));
  EXPECT_EQ(values.at("tallyhaven_collect_last_success_timestamp_seconds{watch}"), "0");
  EXPECT_EQ(values.at("tallyhaven_collect_last_exit_status{watch}"), "3");
}

TEST_F(MetricsFile, AForeignOrBrokenFileIsRewrittenWhole) {
  for (const std::string old : {"garbage {{{\n", "other_metric 1\n", "\xff\xfe"}) {
    testing::write_whole_file(path, old);
    ASSERT_TRUE(record_metrics(test.env, path, "push", run_at(10, 0, 1, 0)));
    EXPECT_EQ(read_back(*testing::read_whole_file(path)).size(), 6u) << old;
  }
}

TEST_F(MetricsFile, AFolderThatIsNotThereIsTheError) {
  const std::string nowhere = (dir.path() / "no" / "such" / "x.prom").string();
  auto recorded = record_metrics(test.env, nowhere, "push", run_at(10, 0, 1, 0));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), "No such file or directory");
}

TEST(MetricSamples, TheReaderTakesTheFormatAndRefusesWhatIsNone) {
  auto good = parse_metric_samples("# HELP a x\n# TYPE a gauge\na{b=\"q\\\"\\n\",c=\"\"} -1.5e3\nd NaN\n");
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].labels.at("b"), "q\"\n");
  EXPECT_EQ((*good)[0].value, "-1.5e3");
  const std::pair<std::string, std::string> bad[] = {
      {"a 1 1700000000000\n", "line 1: a sample with a timestamp"},
      {"\n1a 1\n", "line 2: no metric name"},
      {"a{b=1} 1\n", "line 1: a label is not name=\"value\""},
      {"a{b=\"1} 1\n", "line 1: a label value does not end"},
      {"a x\n", "line 1: `x` is not a number"},
      {"a\n", "line 1: no blank before the value"},
  };
  for (const auto& [text, error] : bad) {
    auto parsed = parse_metric_samples(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

}  // namespace
}  // namespace tallyhaven
