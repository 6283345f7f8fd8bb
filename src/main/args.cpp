/*
 * Turns the command line into a typed request or an error text for the user. pre_scan comes first:
 * it lifts out the options shared by the commands and leaves the other words in order for the
 * wants_ checks, parse_init and parse_command. parse_command takes off the command word and hands
 * the rest to that command's function, which removes its own options with take_option and treats
 * what remains as positional arguments or as an error. The shrinking argument list is the only
 * state passed along. Command functions send leftovers through rejection, which prefers a spelling
 * hint.
 */
#include "main/args.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "base/text.h"
#include "config/toml_words.h"
#include "files/kinds.h"

namespace tallyhaven {
namespace {

using Args = std::vector<std::string>;

// False for empty text, so a lone sign or an empty option value is no number.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal with an optional sign and nothing else; none when it does not fit.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || negative)) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  // from_chars accepts a minus but no plus, so the sign is stripped first and only a minus is put
  // back. It must be there during the conversion: -9223372036854775808 fits, while its digits
  // alone would not. "+-5" fails the digit check.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A minus is refused by the digit check, so "-5" gives none instead of wrapping around; "+5" gives
// 5, and 18446744073709551616 gives none because it is one too large.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string unexpected_argument(const Args& args) {
  return "unexpected argument `" + args.front() + "` (see --help)";
}

// The options that every command takes, as pre_scan and wants_help know them.
constexpr std::string_view kGlobalOptions[] = {"--config", "--dry-run", "--quiet", "--verbose", "--json",
                                               "--help"};
// Used for spelling hints only. parse_command compares words on its own, so a new command has to
// be added in both places.
constexpr std::string_view kCommandWords[] = {"apple", "google", "push", "watch", "check",
                                              "status", "init",  "version", "help"};

// " (did you mean `x`?)" for the one word of `known` that `word` most
// likely misspells; empty when none is close.
std::string did_you_mean(std::string_view word, std::span<const std::string_view> known) {
  // Options are compared by their names: the dashes would count as letters.
  auto name = [](std::string_view w) { return w.starts_with("--") ? w.substr(2) : w; };
  std::vector<std::string_view> names;
  for (std::string_view k : known) names.push_back(name(k));
  std::optional<std::string_view> meant = closest_key(name(word), names);
  if (!meant) return {};
  // names and known run in parallel, so the position of the match leads back to the spelling with
  // its dashes.
  const auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), *meant) - names.begin());
  return " (did you mean `" + std::string(known[at]) + "`?)";
}

// When a command's arguments fail a check, a left-over argument that is a
// misspelling of one of its options (`--day`, `--perod=2024-01`) is the
// likelier cause, and the rejection names it instead of `otherwise`.
std::string rejection(const Args& left, std::initializer_list<std::string_view> own, std::string otherwise) {
  std::vector<std::string_view> options(own);
  options.insert(options.end(), std::begin(kGlobalOptions), std::end(kGlobalOptions));
  for (const std::string& arg : left) {
    if (!arg.starts_with("--")) continue;
    // Without a "=" find returns npos and substr keeps the whole argument.
    const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
    // A correctly spelled option can be left over as well, such as a second `--days 3`; it is no
    // misspelling, so the search moves on and may end at `otherwise`.
    if (std::find(options.begin(), options.end(), name) != options.end()) continue;
    const std::string meant = did_you_mean(name, options);
    if (!meant.empty()) return "unknown option `" + std::string(name) + "`" + meant;
  }
  return otherwise;
}

std::expected<CommandRequest, std::string> apple_sync(Args args) {
  auto days = take_option(args, "days");
  if (!days) return std::unexpected(days.error());
  AppleSyncRequest request;
  // Without --days the request keeps its default number of days.
  if (*days) {
    auto number = parse_signed(**days);
    if (!number) return std::unexpected("--days: `" + **days + "` is not a number");
    // The range is checked on the 64-bit value before the cast, so a huge number is refused rather
    // than cut down to an int.
    if (*number < 1 || *number > 1100) return std::unexpected("--days must be between 1 and 1100");
    request.days = static_cast<int>(*number);
  }
  if (!args.empty()) return std::unexpected(rejection(args, {"--days"}, unexpected_argument(args)));
  return request;
}

std::expected<CommandRequest, std::string> apple_finance(Args args) {
  auto month = take_option(args, "month");
  if (!month) return std::unexpected(month.error());
  // Checked before --region is taken, so a misspelling such as `--mnth` is still among the
  // arguments that rejection searches.
  if (!*month) {
    return std::unexpected(rejection(args, {"--month", "--region"}, "apple finance: --month YYYY-MM is required"));
  }
  auto region = take_option(args, "region");
  if (!region) return std::unexpected(region.error());
  // Uppercased before the check below, so `--region us` is accepted as US, and an error quotes the
  // uppercased form.
  AppleFinanceRequest request{**month, to_upper_ascii(region->value_or("ZZ"))};
  if (!args.empty()) return std::unexpected(rejection(args, {"--month", "--region"}, unexpected_argument(args)));
  if (!is_year_month(request.month)) return std::unexpected("--month `" + request.month + "` is not YYYY-MM");
  if (!is_region_code(request.region)) {
    return std::unexpected("--region `" + request.region + "` is not a two-letter region code");
  }
  return request;
}

std::expected<CommandRequest, std::string> push(Args args) {
  auto kind = take_option(args, "kind");
  if (!kind) return std::unexpected(kind.error());
  const auto own = {std::string_view("--kind"), std::string_view("--period"), std::string_view("--filename")};
  if (!*kind) return std::unexpected(rejection(args, own, "push: --kind is required"));
  auto period = take_option(args, "period");
  if (!period) return std::unexpected(period.error());
  if (!*period) return std::unexpected(rejection(args, own, "push: --period is required"));
  auto filename = take_option(args, "filename");
  if (!filename) return std::unexpected(filename.error());
  // With the options and their values removed, only the file may remain: `--kind k --period p
  // a.csv` leaves just "a.csv". The count must hold before args.front() is read.
  if (args.size() != 1) return std::unexpected(rejection(args, own, "push: give exactly one file"));
  auto fits = check_kind_period(**kind, **period);
  if (!fits) return std::unexpected(fits.error());
  return PushRequest{args.front(), **kind, **period, *filename};
}

std::expected<CommandRequest, std::string> watch(Args args) {
  auto every = take_option(args, "every");
  if (!every) return std::unexpected(every.error());
  WatchRequest request;
  if (*every) {
    // Stays unset when --every is absent, so the request can tell "not given" from a number.
    request.every_minutes = parse_unsigned(**every);
    if (!request.every_minutes) return std::unexpected("--every: `" + **every + "` is not a number of minutes");
  }
  if (args.size() != 1) return std::unexpected(rejection(args, {"--every"}, "watch: give exactly one folder"));
  request.folder = args.front();
  return request;
}

std::expected<CommandRequest, std::string> google_sync(Args args) {
  if (!args.empty()) return std::unexpected(rejection(args, {}, unexpected_argument(args)));
  return GoogleSyncRequest{};
}

// Needs a non-empty list, as front() is read unchecked.
std::string pop_front(Args& args) {
  std::string word = std::move(args.front());
  args.erase(args.begin());
  return word;
}

}  // namespace

// Shared options are recognised before or after the command word. Words not known here, misspelled
// options included, are passed on for the later steps to judge.
std::expected<Invocation, std::string> pre_scan(std::vector<std::string> args) {
  Invocation invocation;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--dry-run") {
      invocation.dry_run = true;
    } else if (arg == "--json") {
      invocation.json = true;
    } else if (arg == "--quiet" || arg == "-q" || arg == "--verbose" || arg == "-v") {
      const Verbosity asked = arg == "--quiet" || arg == "-q" ? Verbosity::Quiet : Verbosity::Verbose;
      // Repeating the same choice is harmless, as with `-q --quiet`; only the opposite one is an
      // error, in either order.
      if (invocation.verbosity != Verbosity::Normal && invocation.verbosity != asked) {
        return std::unexpected("--quiet and --verbose exclude each other");
      }
      invocation.verbosity = asked;
    } else if (arg == "--config") {
      if (i + 1 == args.size()) return std::unexpected("--config needs a file");
      // The next argument is taken as the path whatever it looks like, and the increment keeps the
      // loop from reading it again. When --config is repeated, the last one wins.
      invocation.config_path = args[++i];
    } else if (arg.starts_with("--config=")) {
      // 9 is the length of "--config=".
      invocation.config_path = arg.substr(9);
    } else {
      invocation.args.push_back(arg);
    }
  }
  return invocation;
}

// Help words count at any position, so `push --help` asks for help too, as does an empty command
// line.
bool wants_help(const std::vector<std::string>& args) {
  return args.empty() || std::any_of(args.begin(), args.end(), [](const std::string& a) {
           return a == "--help" || a == "-h" || a == "help";
         });
}

// Only the first word counts, unlike in wants_help.
bool wants_version(const std::vector<std::string>& args) {
  return !args.empty() && (args.front() == "version" || args.front() == "--version");
}

bool wants_init(const std::vector<std::string>& args) { return !args.empty() && args.front() == "init"; }

std::expected<InitRequest, std::string> parse_init(const Invocation& invocation, const std::string& default_path) {
  if (invocation.args.size() > 1) {
    // Skips "init" itself, so the message names the first extra word.
    return std::unexpected(unexpected_argument(Args(invocation.args.begin() + 1, invocation.args.end())));
  }
  if (invocation.dry_run) return std::unexpected("init: --dry-run does not apply (init sends nothing)");
  // An unexpanded path is refused here, whereas unexpanded_home_warning only warns, because init
  // would create that folder.
  if (invocation.config_path && has_unexpanded_home(*invocation.config_path)) {
    return std::unexpected("init: not creating a folder named `~` in the current folder (see the warning above)");
  }
  // The second member records whether the path was chosen with --config or is the default.
  return InitRequest{invocation.config_path.value_or(default_path), invocation.config_path.has_value()};
}

// Has three outcomes: an error when the value is missing, none when the option is absent, else the
// value, with the option and its value removed from args. One call removes one occurrence, so a
// repeated option stays behind for the caller's leftover check.
std::expected<std::optional<std::string>, std::string> take_option(std::vector<std::string>& args,
                                                                   std::string_view name) {
  const std::string option = "--" + std::string(name);
  auto exact = std::find(args.begin(), args.end(), option);
  // The separate form is looked for first wherever it stands: `--days=3 --days 5` gives 5 and
  // leaves `--days=3`.
  if (exact != args.end()) {
    if (exact + 1 == args.end()) return std::unexpected(option + " needs a value");
    // Moved out before erase, which would invalidate the iterator.
    std::string value = std::move(*(exact + 1));
    args.erase(exact, exact + 2);
    return value;
  }
  const std::string prefix = option + "=";
  auto joined = std::find_if(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(prefix); });
  if (joined == args.end()) return std::nullopt;
  // `--days=` gives an empty string, not none, so the caller still checks it as a value.
  std::string value = joined->substr(prefix.size());
  args.erase(joined);
  return value;
}

// Matches a lone "~" or one followed by either slash; "~name/x" and "a/~" don't count.
bool has_unexpanded_home(std::string_view path) {
  return path == "~" || path.starts_with("~/") || path.starts_with("~\\");
}

std::optional<std::string> unexpanded_home_warning(const Invocation& invocation) {
  if (!invocation.config_path || !has_unexpanded_home(*invocation.config_path)) return std::nullopt;
  const std::string path = printable_line(*invocation.config_path);
  return "warning: --config " + path + ": the `~` was not expanded (a shell expands it at the start of a word, "
         "not after `--config=` or in quotes), so the path is taken as written, under a folder named `~` in the "
         "current folder; write `--config " + path + "` with a blank, or the full path\n";
}

std::string unknown_command(const std::string& word) {
  // Shared options are the only ones suggested here, since no command is known whose own options
  // could be meant. A dashed word without a close match, such as `-x`, gets the pointer to --help.
  if (word.starts_with("--")) {
    const std::string meant = did_you_mean(word.substr(0, word.find('=')), kGlobalOptions);
    if (!meant.empty()) return "unknown option `" + word.substr(0, word.find('=')) + "`" + meant;
  }
  const std::string meant = word.starts_with("-") ? std::string() : did_you_mean(word, kCommandWords);
  return "unknown command `" + word + "`" + (meant.empty() ? " (see --help)" : meant);
}

std::string unknown_apple_command(const std::string& word) {
  constexpr std::string_view kAppleWords[] = {"sync", "finance"};
  return "apple: unknown command `" + word + "`" + did_you_mean(word, kAppleWords);
}

// Needs at least one word. wants_help is true for an empty list, so asking it first keeps that
// case away.
std::expected<CommandRequest, std::string> parse_command(std::vector<std::string> args) {
  std::string word = pop_front(args);
  if (word == "apple") {
    if (args.empty()) return std::unexpected("apple: expected `sync` or `finance`");
    std::string sub = pop_front(args);
    if (sub == "sync") return apple_sync(std::move(args));
    if (sub == "finance") return apple_finance(std::move(args));
    return std::unexpected(unknown_apple_command(sub));
  }
  if (word == "google") {
    // A missing word and a wrong one get the same message; the emptiness test must come first
    // because front() needs an element.
    if (args.empty() || args.front() != "sync") return std::unexpected("google: expected `sync`");
    pop_front(args);
    return google_sync(std::move(args));
  }
  if (word == "check" || word == "status") {
    if (!args.empty()) return std::unexpected(rejection(args, {}, unexpected_argument(args)));
    if (word == "check") return CheckRequest{};
    return StatusRequest{};
  }
  if (word == "push") return push(std::move(args));
  if (word == "watch") return watch(std::move(args));
  return std::unexpected(unknown_command(word));
}

}  // namespace tallyhaven
