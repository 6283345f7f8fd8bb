// The schedule examples are copied as they are by people who look at them
// only when a morning's run went missing, so they are run here the way cron
// and systemd run them: the crontab lines under cron's shell, PATH and `%`
// rule on a fresh HOME, the units through systemd's own checker, and the
// launchd agents read as property lists and their command run under /bin/sh
// with launchd's PATH (launchd itself exists only on macOS).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_env.h"
#include "support/file_bytes.h"
#include "support/https_server.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

const std::string kExamples = std::string(TALLYHAVEN_SOURCE_DIR) + "/examples";
const std::string kProgramName = "tallyhaven-collect";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string read_example(const std::string& relative) {
  auto text = testing::read_whole_file(kExamples + "/" + relative);
  EXPECT_TRUE(text) << relative;
  return text ? *text : std::string();
}

// One crontab entry: the five time fields, the rest of the line as cron
// hands it to the shell, and the program word with the job words after it.
struct CronEntry {
  std::string line;
  std::vector<std::string> times;
  std::string command;  // `\%` already turned into `%`
  bool has_bare_percent = false;
  std::string program;  // the word naming tallyhaven-collect
  std::string job;      // the words after it up to the end of that command, e.g. "apple sync"
  std::string config;   // the value of its --config, as the shell is given it
};

// cron turns an unescaped `%` into a newline and sends what follows as
// standard input; `\%` is a plain `%`.
std::string cron_unescape(const std::string& raw, bool& has_bare_percent) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (raw[i] == '%') {
      has_bare_percent = true;
      break;
    } else {
      out += raw[i];
    }
  }
  return out;
}

bool names_the_program(const std::string& word) {
  return word.size() >= kProgramName.size() &&
         word.compare(word.size() - kProgramName.size(), kProgramName.size(), kProgramName) == 0 &&
         (word.size() == kProgramName.size() || word[word.size() - kProgramName.size() - 1] == '/');
}

CronEntry parse_cron_line(const std::string& line) {
  CronEntry entry;
  entry.line = line;
  std::istringstream in(line);
  for (int i = 0; i < 5; ++i) {
    std::string field;
    if (in >> field) entry.times.push_back(field);
  }
  std::string rest;
  std::getline(in, rest);
  entry.command = cron_unescape(rest, entry.has_bare_percent);
  std::vector<std::string> words = words_of(entry.command);
  auto program = std::find_if(words.begin(), words.end(), names_the_program);
  if (program == words.end()) return entry;
  entry.program = *program;
  for (auto word = program + 1; word != words.end(); ++word) {
    std::string w = *word;
    bool last = !w.empty() && w.back() == ';';
    if (last) w.pop_back();
    if (w == "}" || w.starts_with(">") || w.starts_with("2>")) break;
    if (w == "--config") {
      if (++word == words.end()) break;
      entry.config = *word;
      continue;
    }
    entry.job += (entry.job.empty() ? "" : " ") + w;
    if (last) break;
  }
  return entry;
}

std::vector<CronEntry> cron_entries() {
  std::vector<CronEntry> entries;
  for (const std::string& line : lines_of(read_example("cron.example"))) {
    if (line.empty() || line.starts_with("#")) continue;
    entries.push_back(parse_cron_line(line));
  }
  return entries;
}

// The lines for several accounts, which the example gives commented out
// ("# " and then a crontab line).
std::vector<CronEntry> account_cron_entries() {
  const std::regex entry_line("# [0-9*][0-9*,/-]* .*tallyhaven-collect.*");
  std::vector<CronEntry> entries;
  for (const std::string& line : lines_of(read_example("cron.example"))) {
    if (std::regex_match(line, entry_line)) entries.push_back(parse_cron_line(line.substr(2)));
  }
  return entries;
}

std::vector<CronEntry> every_cron_entry() {
  std::vector<CronEntry> entries = cron_entries();
  for (CronEntry& entry : account_cron_entries()) entries.push_back(std::move(entry));
  return entries;
}

// The `mkdir -p …` that a comment of the example tells the user to run first.
std::string cron_setup_command() {
  for (const std::string& line : lines_of(read_example("cron.example"))) {
    size_t at = line.find("mkdir -p ");
    if (line.starts_with("#") && at != std::string::npos) return line.substr(at);
  }
  return {};
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// What cron gives a job: /bin/sh, its own short PATH, HOME and LOGNAME.
RunResult run_as_cron(const std::string& command, const fs::path& home) {
  RunOptions options;
  options.args = {"-c", command};
  options.env = {{"HOME", home.string()},
                 {"LOGNAME", "tallyhaven-test"},
                 {"SHELL", "/bin/sh"},
                 {"PATH", "/usr/bin:/bin"}};
  options.cwd = home.string();
  return testing::run_binary("/bin/sh", options);
}

std::vector<fs::path> logs_under(const fs::path& home) {
  std::vector<fs::path> logs;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file() && entry.path().extension() == ".log") logs.push_back(entry.path());
  }
  return logs;
}

TEST(CronExample, EachLineIsFiveTimeFieldsAndTheProgramByItsFullPath) {
  const std::regex time_field("[0-9*][0-9*,/-]*");
  std::set<std::string> jobs;
  for (const CronEntry& entry : cron_entries()) {
    SCOPED_TRACE(entry.line);
    ASSERT_EQ(entry.times.size(), 5u);
    for (const std::string& field : entry.times) EXPECT_TRUE(std::regex_match(field, time_field)) << field;
    EXPECT_FALSE(entry.has_bare_percent) << "an unescaped % would cut the command short";
    ASSERT_FALSE(entry.program.empty());
    EXPECT_TRUE(entry.program.starts_with("/")) << "cron's PATH is /usr/bin:/bin: " << entry.program;
    jobs.insert(entry.job);
  }
  EXPECT_EQ(jobs, (std::set<std::string>{"apple sync", "google sync"}));
}

TEST(CronExample, TwoAccountsAreTwoLinesWithTheirOwnConfigurationAndLog) {
  std::vector<CronEntry> accounts = account_cron_entries();
  ASSERT_EQ(accounts.size(), 2u);
  std::set<std::string> configs, logs;
  for (const CronEntry& entry : accounts) {
    SCOPED_TRACE(entry.line);
    EXPECT_EQ(entry.job, "apple sync");
    EXPECT_TRUE(entry.program.starts_with("/")) << entry.program;
    configs.insert(entry.config);
    logs.insert(entry.command.substr(entry.command.find(">>")));
  }
  EXPECT_EQ(configs.size(), 2u);
  EXPECT_EQ(logs.size(), 2u);
  EXPECT_FALSE(configs.contains("")) << "each account line names its configuration";
}

// The real program runs in place of the installed one; with no configuration
// in the fresh HOME it fails at once, which shows its errors reach the log.
TEST(CronExample, EachLineRunsUnderCronsShellAndPathAndLogsADatedStart) {
  const std::string setup = cron_setup_command();
  ASSERT_FALSE(setup.empty()) << "the example should say how to make its log folder";
  const std::regex dated_start("=== \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4} (.+)");
  std::vector<CronEntry> entries = every_cron_entry();
  ASSERT_FALSE(entries.empty());
  for (const CronEntry& entry : entries) {
    SCOPED_TRACE(entry.line);
    ASSERT_FALSE(entry.program.empty());
    TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    RunResult made = run_as_cron(setup, home);
    ASSERT_EQ(made.status, 0) << setup << "\n" << made.err;

    const std::string command = replace_all(entry.command, entry.program, TALLYHAVEN_BINARY);
    for (int run = 0; run < 2; ++run) {
      RunResult result = run_as_cron(command, home);
      EXPECT_EQ(result.out, "") << "cron would mail this";
      EXPECT_EQ(result.err, "") << "cron would mail this";
    }

    std::vector<fs::path> logs = logs_under(home);
    ASSERT_EQ(logs.size(), 1u);
    auto log = testing::read_whole_file(logs[0].string());
    ASSERT_TRUE(log);
    std::vector<std::string> lines = lines_of(*log);
    ASSERT_FALSE(lines.empty());
    std::smatch start;
    EXPECT_TRUE(std::regex_match(lines[0], start, dated_start)) << lines[0];
    int starts = 0, errors = 0;
    for (const std::string& line : lines) {
      if (std::regex_match(line, start, dated_start)) {
        ++starts;
        EXPECT_EQ(start[1].str(), entry.job);
      }
      if (line.starts_with("error: cannot read config ")) ++errors;
    }
    EXPECT_EQ(starts, 2) << *log;
    EXPECT_EQ(errors, 2) << *log;
  }
}

std::string installed_systemd_analyze() {
  for (const char* path : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

TEST(SystemdExamples, UnitsForBothSyncsAndWatch) {
  std::set<std::string> units;
  for (const auto& entry : fs::directory_iterator(kExamples + "/systemd")) {
    units.insert(entry.path().filename().string());
  }
  EXPECT_EQ(units, (std::set<std::string>{"tallyhaven-apple-sync.service", "tallyhaven-apple-sync.timer",
                                          "tallyhaven-google-sync.service", "tallyhaven-google-sync.timer",
                                          "tallyhaven-watch.service", "tallyhaven-apple@.service",
                                          "tallyhaven-apple@.timer", "tallyhaven-google@.service",
                                          "tallyhaven-google@.timer", "tallyhaven-watch@.service"}));
}

// The settings of one unit file, "Section.Key" → its values in order.
std::multimap<std::string, std::string> unit_settings(const std::string& text) {
  std::multimap<std::string, std::string> settings;
  std::string section;
  for (const std::string& line : lines_of(text)) {
    if (line.empty() || line.starts_with("#")) continue;
    if (line.starts_with("[")) {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) settings.emplace(section + "." + line.substr(0, eq), line.substr(eq + 1));
  }
  return settings;
}

std::vector<std::string> values_of(const std::multimap<std::string, std::string>& settings,
                                   const std::string& key) {
  std::vector<std::string> values;
  auto [from, to] = settings.equal_range(key);
  for (auto it = from; it != to; ++it) values.push_back(it->second);
  return values;
}

// A template instance runs with its own configuration file, and so with the
// state_file that configuration names; its timer starts the same instance.
TEST(SystemdExamples, TemplatesPickTheConfigurationOfTheirInstance) {
  const std::pair<std::string, std::string> templates[] = {
      {"tallyhaven-apple@.service", "apple sync"},
      {"tallyhaven-google@.service", "google sync"},
      {"tallyhaven-watch@.service", "watch %h/Downloads/play-reports/%i --every 10"},
  };
  for (const auto& [unit, job] : templates) {
    SCOPED_TRACE(unit);
    auto settings = unit_settings(read_example("systemd/" + unit));
    EXPECT_EQ(values_of(settings, "Service.ExecStart"),
              std::vector<std::string>{"%h/.local/bin/tallyhaven-collect --config %h/.config/tallyhaven/%i.toml " +
                                       job});
  }
  for (const std::string timer : {"tallyhaven-apple@.timer", "tallyhaven-google@.timer"}) {
    auto settings = unit_settings(read_example("systemd/" + timer));
    EXPECT_TRUE(values_of(settings, "Timer.Unit").empty()) << timer << ": the instance's own service";
    EXPECT_EQ(values_of(settings, "Install.WantedBy"), std::vector<std::string>{"timers.target"}) << timer;
  }
}

// What a user manager can enforce without privileges; the rest of
// systemd's sandboxing needs a mount namespace it cannot make.
TEST(SystemdExamples, EveryServiceCarriesTheSandboxingAUserManagerHonours) {
  const std::pair<std::string, std::string> wanted[] = {
      {"NoNewPrivileges", "yes"},
      {"LockPersonality", "yes"},
      {"MemoryDenyWriteExecute", "yes"},
      {"RestrictRealtime", "yes"},
      {"RestrictSUIDSGID", "yes"},
      {"RestrictNamespaces", "yes"},
      {"RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"},
      {"SystemCallArchitectures", "native"},
      {"SystemCallFilter", "@system-service"},
      {"UMask", "0077"},
  };
  int services = 0;
  for (const auto& entry : fs::directory_iterator(kExamples + "/systemd")) {
    if (entry.path().extension() != ".service") continue;
    ++services;
    SCOPED_TRACE(entry.path().filename().string());
    auto settings = unit_settings(read_example("systemd/" + entry.path().filename().string()));
    for (const auto& [key, value] : wanted) {
      std::vector<std::string> values = values_of(settings, "Service." + key);
      EXPECT_NE(std::find(values.begin(), values.end(), value), values.end()) << key << "=" << value;
    }
  }
  EXPECT_EQ(services, 6);
}

// The units name the program as `make install PREFIX=~/.local` installs it,
// so that install is done into a fresh HOME: systemd-analyze refuses an
// ExecStart whose program is missing. Warnings (an unknown key, a bad value)
// leave its exit status at 0, so its output must be empty too.
TEST(SystemdExamples, VerifyCleanlyAsUserUnitsAfterTheReadmesInstall) {
  const std::string analyze = installed_systemd_analyze();
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed: the systemd unit examples are not verified";

  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path runtime = dir.path() / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  const std::string build_dir = fs::path(TALLYHAVEN_BINARY).parent_path().string();
  RunOptions install;
  install.args = {"-c", "cmake --install \"$1\" --prefix \"$2\"", "sh", build_dir, (home / ".local").string()};
  RunResult installed = testing::run_binary("/bin/sh", install);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ASSERT_EQ(access((home / ".local/bin" / kProgramName).c_str(), X_OK), 0);

  std::vector<fs::path> units;
  for (const auto& entry : fs::directory_iterator(kExamples + "/systemd")) units.push_back(entry.path());
  std::sort(units.begin(), units.end());
  ASSERT_FALSE(units.empty());
  RunOptions verify;
  verify.env = {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"PATH", "/usr/bin:/bin"}};
  for (const fs::path& unit : units) {
    SCOPED_TRACE(unit.filename().string());
    verify.args = {"verify", "--user", unit.string()};
    RunResult result = testing::run_binary(analyze, verify);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
  }

  // systemd's own rating of each service's sandbox, 0 (locked down) to 10;
  // a unit without any sandboxing rates 9.7. Older systemd-analyze has no
  // --offline and cannot rate a unit file that is not loaded.
  const std::regex overall("Overall exposure level for .*: ([0-9]+\\.[0-9]) ");
  for (const fs::path& unit : units) {
    if (unit.extension() != ".service") continue;
    SCOPED_TRACE(unit.filename().string());
    verify.args = {"security", "--user", "--offline=true", unit.string()};
    RunResult result = testing::run_binary(analyze, verify);
    std::smatch level;
    const std::string text = result.out + result.err;
    if (!std::regex_search(text, level, overall)) GTEST_SKIP() << "systemd-analyze security gave no rating: " << text;
    EXPECT_LT(std::stod(level[1].str()), 4.0) << text;
  }
}

// The launchd agents: one property list per job, named after its Label.
const std::string kLaunchdProgram = "/opt/homebrew/bin/tallyhaven-collect";

struct Agent {
  std::string file;
  nlohmann::json plist;  // as Python's plistlib reads it, handed over as JSON
};

// plistlib is the reader that refuses what launchd would refuse: a broken
// XML, an unknown element, a value that is not a property list type.
std::vector<Agent> launchd_agents(const std::string& python) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kExamples + "/launchd")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<Agent> agents;
  for (const fs::path& file : files) {
    RunOptions read;
    read.args = {"-c",
                 "import json, plistlib, sys\n"
                 "with open(sys.argv[1], 'rb') as f:\n"
                 "    json.dump(plistlib.load(f, fmt=plistlib.FMT_XML), sys.stdout)\n",
                 file.string()};
    RunResult result = testing::run_binary(python, read);
    EXPECT_EQ(result.status, 0) << file << ": " << result.err;
    auto plist = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_TRUE(plist.is_object()) << file << ": " << result.out;
    agents.push_back({file.filename().string(), plist.is_object() ? plist : nlohmann::json::object()});
  }
  return agents;
}

std::vector<std::string> strings_of(const nlohmann::json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) out.push_back(item.is_string() ? item.get<std::string>() : "<not a string>");
  return out;
}

// ProgramArguments is /bin/sh -c LINE NAME PROGRAM ARGS...: the line makes
// the log folder (launchd expands no ~) and runs the rest.
struct AgentCommand {
  std::string line, name, program;
  std::vector<std::string> args;
  int umask = 022;  // launchd's own when the agent sets none
};

AgentCommand command_of(const Agent& agent) {
  std::vector<std::string> words = strings_of(agent.plist.value("ProgramArguments", nlohmann::json()));
  AgentCommand command;
  if (words.size() < 5 || words[0] != "/bin/sh" || words[1] != "-c") {
    ADD_FAILURE() << agent.file << ": ProgramArguments should be /bin/sh -c LINE NAME PROGRAM ARGS...";
    return command;
  }
  command.line = words[2];
  command.name = words[3];
  command.program = words[4];
  command.args.assign(words.begin() + 5, words.end());
  const nlohmann::json umask = agent.plist.value("Umask", nlohmann::json());
  if (umask.is_number_integer()) command.umask = umask.get<int>();
  return command;
}

std::string python_for_plists() { return testing::program_on_path("python3"); }

TEST(LaunchdExamples, AgentsForBothSyncsDailyAndWatchKeptAlive) {
  const std::string python = python_for_plists();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed: the launchd agents are not read";
  const std::set<std::string> known_keys = {"Label",    "ProgramArguments", "StartCalendarInterval", "RunAtLoad",
                                            "KeepAlive", "ThrottleInterval", "Umask", "ProcessType"};
  std::map<std::string, std::vector<std::string>> jobs;
  for (const Agent& agent : launchd_agents(python)) {
    SCOPED_TRACE(agent.file);
    const nlohmann::json& plist = agent.plist;
    for (const auto& [key, value] : plist.items()) EXPECT_TRUE(known_keys.contains(key)) << "unknown key " << key;
    ASSERT_TRUE(plist.contains("Label") && plist["Label"].is_string());
    EXPECT_EQ(agent.file, plist["Label"].get<std::string>() + ".plist");
    const AgentCommand command = command_of(agent);
    EXPECT_EQ(command.program, kLaunchdProgram);
    EXPECT_EQ("com.tallyhaven." + command.name, plist["Label"].get<std::string>());
    jobs[command.name] = command.args;
    // 0077, written in decimal because property lists have no octal.
    EXPECT_EQ(plist.value("Umask", nlohmann::json()), nlohmann::json(63));
    EXPECT_EQ(plist.value("ProcessType", ""), "Background");

    if (command.name == "watch") {
      EXPECT_FALSE(plist.contains("StartCalendarInterval"));
      EXPECT_EQ(plist.value("RunAtLoad", nlohmann::json()), nlohmann::json(true));
      // Started again only after a failed run, and not in a storm.
      EXPECT_EQ(plist.value("KeepAlive", nlohmann::json()), (nlohmann::json{{"SuccessfulExit", false}}));
      const nlohmann::json throttle = plist.value("ThrottleInterval", nlohmann::json());
      ASSERT_TRUE(throttle.is_number_integer());
      EXPECT_GE(throttle.get<int>(), 60);
    } else {
      // A daily sync: once at a fixed time, never kept alive or run at each login.
      const nlohmann::json when = plist.value("StartCalendarInterval", nlohmann::json());
      ASSERT_TRUE(when.is_object());
      EXPECT_EQ(when.size(), 2u) << when;
      ASSERT_TRUE(when.value("Hour", nlohmann::json()).is_number_integer()) << when;
      ASSERT_TRUE(when.value("Minute", nlohmann::json()).is_number_integer()) << when;
      EXPECT_FALSE(plist.contains("KeepAlive"));
      EXPECT_FALSE(plist.contains("RunAtLoad"));
      EXPECT_FALSE(plist.contains("ThrottleInterval"));
    }
  }
  EXPECT_EQ(jobs, (std::map<std::string, std::vector<std::string>>{
                      {"apple-sync", {"apple", "sync"}},
                      {"google-sync", {"google", "sync"}},
                      {"watch", {"watch", "play-reports", "--every", "10"}}}));
}

// What launchd gives an agent: HOME, its own short PATH, / as the folder, and
// the agent's Umask (set here by an outer shell, which then runs the agent's).
// `program` stands in for the installed one; `env` adds to launchd's.
RunResult run_as_launchd(const AgentCommand& command, const fs::path& home,
                         const std::string& program = TALLYHAVEN_BINARY,
                         const std::map<std::string, std::string>& env = {}) {
  char umask_octal[8];
  std::snprintf(umask_octal, sizeof umask_octal, "%03o", static_cast<unsigned>(command.umask));
  RunOptions options;
  options.args = {"-c", std::string("umask ") + umask_octal + "; exec /bin/sh -c \"$0\" \"$@\"", command.line,
                  command.name, program};
  options.args.insert(options.args.end(), command.args.begin(), command.args.end());
  options.env = env;
  options.env["HOME"] = home.string();
  options.env["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
  options.cwd = "/";
  return testing::run_binary("/bin/sh", options);
}

struct AgentRun {
  int status;
  std::string log;
};

AgentRun run_agent_twice(const AgentCommand& command, const fs::path& home) {
  AgentRun run{-1, {}};
  for (int i = 0; i < 2; ++i) {
    RunResult result = run_as_launchd(command, home);
    EXPECT_EQ(result.out + result.err, "") << "launchd would drop this";
    if (i == 1) {
      EXPECT_EQ(result.status, run.status) << "the same run twice";
    }
    run.status = result.status;
  }
  auto log = testing::read_whole_file((home / "Library/Logs/tallyhaven" / (command.name + ".log")).string());
  EXPECT_TRUE(log) << "no log in ~/Library/Logs/tallyhaven/";
  if (log) run.log = *log;
  return run;
}

int count_lines(const std::string& log, const std::regex& pattern) {
  int n = 0;
  for (const std::string& line : lines_of(log)) n += std::regex_match(line, pattern) ? 1 : 0;
  return n;
}

// The real program stands in for the installed one. With no configuration
// in the fresh HOME each run is rejected (2): a sync's agent ends with that
// status, which launchd only records; the watch agent turns it into 0 so
// that KeepAlive does not start it again until you have fixed the cause.
TEST(LaunchdExamples, EachAgentLogsADatedStartAndItsErrorsUnderLibraryLogs) {
  const std::string python = python_for_plists();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed: the launchd agents are not read";
  const std::regex dated_start("=== \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4} (.+)");
  const std::regex config_error("error: cannot read config .*");
  const std::regex kept_stopped("=== exit status 2: stopped until you fix the cause and start the agent again");
  for (const Agent& agent : launchd_agents(python)) {
    SCOPED_TRACE(agent.file);
    const AgentCommand command = command_of(agent);
    ASSERT_FALSE(command.line.empty());
    TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    AgentRun run = run_agent_twice(command, home);
    EXPECT_EQ(run.status, command.name == "watch" ? 0 : 2) << run.log;
    std::vector<std::string> lines = lines_of(run.log);
    ASSERT_FALSE(lines.empty());
    std::smatch start;
    ASSERT_TRUE(std::regex_match(lines[0], start, dated_start)) << lines[0];
    std::string expected = TALLYHAVEN_BINARY;
    for (const std::string& arg : command.args) expected += " " + arg;
    EXPECT_EQ(start[1].str(), expected);
    EXPECT_EQ(count_lines(run.log, dated_start), 2) << run.log;
    EXPECT_EQ(count_lines(run.log, config_error), 2) << run.log;
    EXPECT_EQ(count_lines(run.log, kept_stopped), command.name == "watch" ? 2 : 0) << run.log;
    EXPECT_EQ(fs::status(home / "Library/Logs/tallyhaven" / (command.name + ".log")).permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
  }
}

// The watch agent's command, or nothing (a failure) when there is none.
std::optional<AgentCommand> watch_agent(const std::string& python) {
  for (const Agent& agent : launchd_agents(python)) {
    AgentCommand command = command_of(agent);
    if (command.name == "watch") return command;
  }
  ADD_FAILURE() << "no watch agent";
  return std::nullopt;
}

// A folder that can't be listed (a drive not yet mounted) is worth another
// try: the watch agent then ends with the program's 1, and KeepAlive starts
// it again after the throttle.
TEST(LaunchdExamples, WatchAgentEndsWithTheFailureOfAFolderThatCannotBeListed) {
  const std::string python = python_for_plists();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed: the launchd agents are not read";
  const std::optional<AgentCommand> command = watch_agent(python);
  ASSERT_TRUE(command);
  TempDir dir;
  const fs::path home = dir.path() / "home";
  dir.write("home/.config/tallyhaven/collector.toml",
            "server = \"https://127.0.0.1:9\"\ntoken = \"t0ken-launchd\"\n");
  RunResult result = run_as_launchd(*command, home);
  EXPECT_EQ(result.status, 1);
  auto log = testing::read_whole_file((home / "Library/Logs/tallyhaven/watch.log").string());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("play-reports"), std::string::npos) << *log;
  EXPECT_EQ(log->find("t0ken-launchd"), std::string::npos) << *log;
  EXPECT_EQ(log->find("stopped until"), std::string::npos) << *log;
}

// A refused token (3) needs a new token first: the watch agent then ends
// with 0 and says so in its log, so that KeepAlive does not start it again
// every 5 minutes only to be refused.
TEST(LaunchdExamples, WatchAgentStaysStoppedAfterTheTokenIsRefused) {
  const std::string python = python_for_plists();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed: the launchd agents are not read";
  const std::optional<AgentCommand> command = watch_agent(python);
  ASSERT_TRUE(command);
  testing::HttpsServer ingest;
  ingest.script_prefix("POST", "/api/ingest/v1/", {testing::answer(401, "")});
  testing::E2eEnv env;
  env.write_config("server = \"" + ingest.url() + "\"\ntoken = \"t0ken-launchd\"\n");
  env.write_home_file("play-reports/salesreport_202401.csv",
                      "Order Number,Order Charged Date,Product ID\nGPA.1,2024-01-03,com.example\n");
  RunResult result = run_as_launchd(*command, env.home(), TALLYHAVEN_E2E_BINARY, env.env());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ingest.requests().size(), 1u);
  auto log = testing::read_whole_file((env.home() / "Library/Logs/tallyhaven/watch.log").string());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("\n=== exit status 3: stopped until you fix the cause and start the agent again\n"),
            std::string::npos)
      << *log;
  EXPECT_EQ(log->find("t0ken-launchd"), std::string::npos) << *log;
}

}  // namespace
}  // namespace tallyhaven
