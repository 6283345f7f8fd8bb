#include "main/args.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "files/kinds.h"

namespace tallyhaven {
namespace {

using Args = std::vector<std::string>;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal with an optional sign and nothing else; none when it does not fit.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || negative)) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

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

std::expected<CommandRequest, std::string> apple_sync(Args args) {
  auto days = take_option(args, "days");
  if (!days) return std::unexpected(days.error());
  AppleSyncRequest request;
  if (*days) {
    auto number = parse_signed(**days);
    if (!number) return std::unexpected("--days: `" + **days + "` is not a number");
    if (*number < 1 || *number > 1100) return std::unexpected("--days must be between 1 and 1100");
    request.days = static_cast<int>(*number);
  }
  if (!args.empty()) return std::unexpected(unexpected_argument(args));
  return request;
}

std::expected<CommandRequest, std::string> apple_finance(Args args) {
  auto month = take_option(args, "month");
  if (!month) return std::unexpected(month.error());
  if (!*month) return std::unexpected("apple finance: --month YYYY-MM is required");
  auto region = take_option(args, "region");
  if (!region) return std::unexpected(region.error());
  AppleFinanceRequest request{**month, to_upper_ascii(region->value_or("ZZ"))};
  if (!args.empty()) return std::unexpected(unexpected_argument(args));
  if (!is_year_month(request.month)) return std::unexpected("--month `" + request.month + "` is not YYYY-MM");
  if (!is_region_code(request.region)) {
    return std::unexpected("--region `" + request.region + "` is not a two-letter region code");
  }
  return request;
}

std::expected<CommandRequest, std::string> push(Args args) {
  auto kind = take_option(args, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return std::unexpected("push: --kind is required");
  auto period = take_option(args, "period");
  if (!period) return std::unexpected(period.error());
  if (!*period) return std::unexpected("push: --period is required");
  auto filename = take_option(args, "filename");
  if (!filename) return std::unexpected(filename.error());
  if (args.size() != 1) return std::unexpected("push: give exactly one file");
  auto fits = check_kind_period(**kind, **period);
  if (!fits) return std::unexpected(fits.error());
  return PushRequest{args.front(), **kind, **period, *filename};
}

std::expected<CommandRequest, std::string> watch(Args args) {
  auto every = take_option(args, "every");
  if (!every) return std::unexpected(every.error());
  WatchRequest request;
  if (*every) {
    request.every_minutes = parse_unsigned(**every);
    if (!request.every_minutes) return std::unexpected("--every: `" + **every + "` is not a number of minutes");
  }
  if (args.size() != 1) return std::unexpected("watch: give exactly one folder");
  request.folder = args.front();
  return request;
}

std::expected<CommandRequest, std::string> google_sync(Args args) {
  if (!args.empty()) return std::unexpected(unexpected_argument(args));
  return GoogleSyncRequest{};
}

std::string pop_front(Args& args) {
  std::string word = std::move(args.front());
  args.erase(args.begin());
  return word;
}

}  // namespace

std::expected<Invocation, std::string> pre_scan(std::vector<std::string> args) {
  Invocation invocation;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--dry-run") {
      invocation.dry_run = true;
    } else if (arg == "--json") {
      invocation.json = true;
    } else if (arg == "--quiet" || arg == "--verbose") {
      const Verbosity asked = arg == "--quiet" ? Verbosity::Quiet : Verbosity::Verbose;
      if (invocation.verbosity != Verbosity::Normal && invocation.verbosity != asked) {
        return std::unexpected("--quiet and --verbose exclude each other");
      }
      invocation.verbosity = asked;
    } else if (arg == "--config") {
      if (i + 1 == args.size()) return std::unexpected("--config needs a file");
      invocation.config_path = args[++i];
    } else if (arg.starts_with("--config=")) {
      invocation.config_path = arg.substr(9);
    } else {
      invocation.args.push_back(arg);
    }
  }
  return invocation;
}

bool wants_help(const std::vector<std::string>& args) {
  return args.empty() || std::any_of(args.begin(), args.end(), [](const std::string& a) {
           return a == "--help" || a == "-h" || a == "help";
         });
}

bool wants_version(const std::vector<std::string>& args) {
  return !args.empty() && (args.front() == "version" || args.front() == "--version");
}

std::expected<std::optional<std::string>, std::string> take_option(std::vector<std::string>& args,
                                                                   std::string_view name) {
  const std::string option = "--" + std::string(name);
  auto exact = std::find(args.begin(), args.end(), option);
  if (exact != args.end()) {
    if (exact + 1 == args.end()) return std::unexpected(option + " needs a value");
    std::string value = std::move(*(exact + 1));
    args.erase(exact, exact + 2);
    return value;
  }
  const std::string prefix = option + "=";
  auto joined = std::find_if(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(prefix); });
  if (joined == args.end()) return std::nullopt;
  std::string value = joined->substr(prefix.size());
  args.erase(joined);
  return value;
}

std::expected<CommandRequest, std::string> parse_command(std::vector<std::string> args) {
  std::string word = pop_front(args);
  if (word == "apple") {
    if (args.empty()) return std::unexpected("apple: expected `sync` or `finance`");
    std::string sub = pop_front(args);
    if (sub == "sync") return apple_sync(std::move(args));
    if (sub == "finance") return apple_finance(std::move(args));
    return std::unexpected("apple: unknown command `" + sub + "`");
  }
  if (word == "google") {
    if (args.empty() || args.front() != "sync") return std::unexpected("google: expected `sync`");
    pop_front(args);
    return google_sync(std::move(args));
  }
  if (word == "check" || word == "status") {
    if (!args.empty()) return std::unexpected(unexpected_argument(args));
    if (word == "check") return CheckRequest{};
    return StatusRequest{};
  }
  if (word == "push") return push(std::move(args));
  if (word == "watch") return watch(std::move(args));
  return std::unexpected("unknown command `" + word + "` (see --help)");
}

}  // namespace tallyhaven
