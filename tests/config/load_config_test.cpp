/*
 * Feeds small TOML texts to load_config and pins either the values it returns or the message it
 * refuses with, down to the line number. Most tests go through load_text, which writes the text to
 * a temporary file and puts {path} for its name in the message, so that tables of cases can hold
 * whole messages. The cases run from unknown keys, wrong types and syntax errors to the checks
 * made on values after reading. A further group guards the bounds on nesting, which have to refuse
 * a text before toml++ builds a tree too deep to destroy.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

using testing::TempDir;

// These lists are compared word for word, order included, so a key added to the configuration must
// be added here at the place where the message lists it.
const std::string kTopList = "`server`, `token`, `token_file`, `state_file`, `apple`, `google`, `monitor`";
const std::string kAppleList = "`key_id`, `issuer_id`, `key_path`, `vendor_number`, `api_base`";
const std::string kGoogleList = "`service_account`, `bucket`, `token`, `token_file`, `api_base`, `token_url`";

const std::string kApple =
    "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"~/k.p8\"\nvendor_number = \"8\"\n";
const std::string kGoogle = "[google]\nservice_account = \"~/sa.json\"\nbucket = \"pubsite_prod_1\"\n";

// The messages name the file; the tables write it as {path}.
std::expected<Config, std::string> load_text(const std::string& text) {
  // The path is known only at run time, which is why the expected messages cannot spell it out.
  TempDir dir;
  const std::string path = dir.write("collector.toml", text);
  auto result = load_config(*system_file_system(), path);
  if (result) return result;
  std::string message = result.error();
  // Replaces every occurrence of the path. Searching from the front again each time still comes to
  // an end, because the text put in does not contain the path.
  for (std::size_t at = message.find(path); at != std::string::npos; at = message.find(path)) {
    message.replace(at, path.size(), "{path}");
  }
  return std::unexpected(message);
}

struct RejectCase {
  std::string text;
  // Usually the whole message. In the first table an empty one means that only the line is
  // checked, and the nesting tests keep just the line part here and join it to a shared text.
  std::string message;
};

TEST(LoadConfig, RejectsWithTheMessageOfTheFirstProblemInTheFile) {
  const RejectCase cases[] = {
      {"servr = \"https://x\"\n", "config {path}: unknown key `servr` (did you mean `server`?) (line 1)"},
      {"token = \"t\"\n\n\nzzz = \"a\"\naaa = \"b\"\n",
       "config {path}: unknown field `zzz`, expected one of " + kTopList + " (line 4)"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\n", "config {path}: missing key `vendor_number` in [apple] (line 1)"},
      {"token = \"t\"\n[apple]\nkey_path = \"p\"\nvendor_number = \"v\"\n",
       "config {path}: missing key `key_id` in [apple] (line 2)"},
      {"[google]\nservice_account = \"s\"\n", "config {path}: missing key `bucket` in [google] (line 1)"},
      {kApple + "extra = \"x\"\n", "config {path}: unknown field `extra`, expected one of " + kAppleList + " (line 6)"},
      {kGoogle + "\nregion = \"x\"\n", "config {path}: unknown field `region`, expected one of " + kGoogleList + " (line 5)"},
      {"server = 5\n", "config {path}: invalid type for `server`: expected a string, found integer (line 1)"},
      {"\ntoken = [\"a\"]\n", "config {path}: invalid type for `token`: expected a string, found array (line 2)"},
      {"state_file = true\n", "config {path}: invalid type for `state_file`: expected a string, found boolean (line 1)"},
      {"apple = \"x\"\n", "config {path}: invalid type for `apple`: expected a table, found string (line 1)"},
      {"[[apple]]\nkey_id = \"K\"\n", "config {path}: invalid type for `apple`: expected a table, found array (line 1)"},
      {kApple + "[apple.sub]\nx = \"y\"\n",
       "config {path}: unknown field `sub`, expected one of " + kAppleList + " (line 6)"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = 8\n",
       "config {path}: invalid type for `apple.vendor_number`: expected a string, found integer (line 5)"},
      {"apple = { key_id = \"K\", issuer_id = \"I\", key_path = \"p\" }\n",
       "config {path}: missing key `vendor_number` in [apple] (line 1)"},
      {"token = \"t\"\napple = { key_id = \"K\", issuer_id = \"I\", key_path = \"p\", vendor_number = \"v\", x = \"\" }\n",
       "config {path}: unknown field `x`, expected one of " + kAppleList + " (line 2)"},
      // Several problems: the one nearest the top of the file wins, whatever the key order.
      {"[google]\nservice_account = 1\nbucket = \"b\"\n[apple]\nzz = \"x\"\n",
       "config {path}: invalid type for `google.service_account`: expected a string, found integer (line 2)"},
      {"b_unknown = 1\na_unknown = 1\n", "config {path}: unknown field `b_unknown`, expected one of " + kTopList + " (line 1)"},
      // Syntax errors (worded in the test below): here only their line.
      {"server = \"https://x\"\nserver = \"https://y\"\n", ""},
      {"server = \"https://x\"\ntoken = \n", ""},
      // Checks after reading, in order.
      {"token = \"t\"\ntoken_file = \"f\"\n", "config {path}: set either `token` or `token_file`, not both (line 2)"},
      {"token = \"t\"\ntoken_file = \"f\"\nserver = \"http://x\"\n",
       "config {path}: set either `token` or `token_file`, not both (line 2)"},
      {"server = \"http://ingest.example\"\n", "config {path}: `server` must start with https:// (line 1)"},
      {"server = \"HTTPS://ingest.example\"\n", "config {path}: `server` must start with https:// (line 1)"},
      {"server = \"http://x\"\n[apple]\nkey_id = \"\"\nissuer_id = \"\"\nkey_path = \"\"\nvendor_number = \"\"\n",
       "config {path}: `server` must start with https:// (line 1)"},
      {"[apple]\nkey_id = \"   \"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"v\"\n",
       "config {path}: [apple] key_id is empty (line 2)"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"\\u3000\\u2028\"\nkey_path = \"\"\nvendor_number = \"v\"\n",
       "config {path}: [apple] issuer_id is empty (line 3)"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"\\t\\n\"\nvendor_number = \"v\"\n",
       "config {path}: [apple] key_path is empty (line 4)"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"\\u0085\"\n",
       "config {path}: [apple] vendor_number is empty (line 5)"},
      {kApple + "[google]\nservice_account = \" \"\nbucket = \"b\"\n",
       "config {path}: [google] needs service_account and bucket (line 7)"},
      {"[google]\nservice_account = \"s\"\nbucket = \"\"\ntoken = \"a\"\ntoken_file = \"b\"\n",
       "config {path}: [google] needs service_account and bucket (line 3)"},
      {kGoogle + "token = \"a\"\ntoken_file = \"b\"\n",
       "config {path}: [google] set either `token` or `token_file`, not both (line 5)"},
  };
  for (const auto& c : cases) {
    auto result = load_text(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    if (c.message.empty()) {
      EXPECT_TRUE(result.error().starts_with("config {path}: ")) << result.error();
      EXPECT_TRUE(result.error().ends_with(" (line 2)")) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.message) << c.text;
    }
  }
}

// An unknown key that resembles a known one is reported ahead of the key it leaves missing. The
// likeness covers a lost or different separator (keyid, issuer-id), other case (ServiceAccount),
// swapped letters (bukcet) and a name cut short (ping). A misspelt table at the top is worded as a
// table, while [apple.keys] is judged as a field of apple. The name team is close to nothing, so
// the message lists the whole table's keys.
TEST(LoadConfig, AMisspeltKeyIsNamedWithTheKeyItWasMeantToBe) {
  const RejectCase cases[] = {
      // Not "missing field `key_id`": the key is there, spelt another way.
      {"[apple]\nkeyid = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"v\"\n",
       "config {path}: unknown key `keyid` in [apple] (did you mean `key_id`?) (line 2)"},
      {"[apple]\nkey_id = \"K\"\nissuer-id = \"I\"\nkey_path = \"p\"\nvendor_number = \"v\"\n",
       "config {path}: unknown key `issuer-id` in [apple] (did you mean `issuer_id`?) (line 3)"},
      {"[google]\nServiceAccount = \"s\"\nbucket = \"b\"\n",
       "config {path}: unknown key `ServiceAccount` in [google] (did you mean `service_account`?) (line 2)"},
      {"[google]\nservice_account = \"s\"\nbukcet = \"b\"\n",
       "config {path}: unknown key `bukcet` in [google] (did you mean `bucket`?) (line 3)"},
      {"tokenfile = \"~/t\"\n", "config {path}: unknown key `tokenfile` (did you mean `token_file`?) (line 1)"},
      // A key cut short or a table run on, and a misspelt table as such.
      {"token = \"t\"\n\n[monitoring]\nping_url = \"https://hc.test/x\"\n",
       "config {path}: unknown table [monitoring] (did you mean [monitor]?) (line 3)"},
      {"[monitor]\nping = \"https://hc.test/x\"\n",
       "config {path}: unknown key `ping` in [monitor] (did you mean `ping_url`?) (line 2)"},
      {"[gogle]\nbucket = \"b\"\n", "config {path}: unknown table [gogle] (did you mean [google]?) (line 1)"},
      {"[apple.keys]\nx = \"y\"\n" , "config {path}: unknown field `keys`, expected one of " + kAppleList + " (line 1)"},
      // Nothing close: the whole list of the table's keys.
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"v\"\nteam = \"x\"\n",
       "config {path}: unknown field `team`, expected one of " + kAppleList + " (line 6)"},
  };
  for (const auto& c : cases) {
    auto result = load_text(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
  }
}

TEST(LoadConfig, SyntaxErrorsSayWhatWasExpectedOnTheirLine) {
  // One wording serves a value left out and a value without quotes. To a TOML parser 8000_,
  // 2024-13-01 and tru would be a bad number, date and boolean, which would not tell the user that
  // quotes are what the value needs.
  const std::string kStrings =
      "expected a value after `=`: every value here is a string in double quotes, like key = \"text\"";
  // C++ escapes come off before TOML sees the text: the key_path case reaches the parser as
  // C:\keys\k.p8 in double quotes, where \k is the first sequence that is no TOML escape.
  const RejectCase cases[] = {
      {"token = \"t\"\nserver = https://x\n",
       "config {path}: expected a value after `=`: every value here is a string in double quotes, like key = \"text\" "
       "(line 2)"},
      {"[apple\nkey_id = \"K\"\n", "config {path}: expected `]` at the end of the table header, found the end of the line (line 1)"},
      {"\nkey_id \"K\"\n", "config {path}: expected `=` between the key and its value, found `\"` (line 2)"},
      {"token = \"a\" b\n", "config {path}: expected the end of the line (or a # comment) after the value, found `b` (line 1)"},
      {"token = \"a\"\ntoken = \"b\"\n", "config {path}: the key `token` is set twice (line 2)"},
      {"[apple]\n[apple]\n", "config {path}: the table [apple] appears twice (line 2)"},
      {"token = \"abc\n", "config {path}: expected the closing quote of a string before the end of its line (line 1)"},
      {"key_path = \"C:\\keys\\k.p8\"\n",
       "config {path}: expected a known escape after \\ in a double-quoted string, found `\\k` (write \\\\ for a "
       "backslash, or put the text in single quotes) (line 1)"},
      {"= \"x\"\n",
       "config {path}: expected a key, a [table] header or a # comment at the start of the line, found `=` (line 1)"},
      // A value left out, or one without its quotes, whatever the reader took it for.
      {"token = \n", "config {path}: " + kStrings + " (line 1)"},
      {"[apple]\nvendor_number = 8000_\n", "config {path}: " + kStrings + " (line 2)"},
      {"state_file = 2024-13-01\n", "config {path}: " + kStrings + " (line 1)"},
      {"token = tru\n", "config {path}: " + kStrings + " (line 1)"},
      // A key or table set a second time, or reached into.
      {"apple = \"x\"\napple.key_id = \"K\"\n",
       "config {path}: a dotted key on this line adds to a string set before, which TOML does not allow: set each key "
       "once (line 2)"},
      {"apple = \"x\"\n[apple]\n", "config {path}: the table header [apple] names a key already set to a string (line 2)"},
      {"apple = { key_id = \"K\" }\n[apple.x]\n",
       "config {path}: the table [apple.x] adds to an inline table set before, which TOML does not allow (line 2)"},
      // A line feed and a control character inside a string are one reader message.
      {"token = 'abc\n", "config {path}: expected the closing quote of a string before the end of its line (line 1)"},
      {"token = 'a\x01c'\n",
       "config {path}: expected no control character but tab in a string (write one in a double-quoted string as an "
       "escape, like \\u0001) (line 1)"},
      {"apple = { key_id = \"K\",\n",
       "config {path}: expected a key or `}` in the inline table, found the end of the line (an inline table stays on "
       "one line) (line 1)"},
      {"token = [\"a\" \"b\"]\n", "config {path}: expected `,` or `]` after a value in the array, found `\"` (line 1)"},
      {"[]\n", "config {path}: expected a name between the brackets of the table header (line 1)"},
      {"token = \"\\x41\"\n",
       "config {path}: expected a known escape after \\ in a double-quoted string, found `\\x` (write \\\\ for a "
       "backslash, or put the text in single quotes) (line 1)"},
  };
  for (const auto& c : cases) {
    auto result = load_text(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
    // The parser's own phrasing must not show through, even where the rest of the message would be
    // right.
    EXPECT_EQ(result.error().find("Error while parsing"), std::string::npos) << result.error();
  }
}

TEST(LoadConfig, SyntaxErrorMessageIsTrimmedAndPositioned) {
  auto result = load_text("token = \"t\"\n[apple\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("config {path}: ")) << result.error();
  EXPECT_NE(result.error()[8], ' ') << result.error();
  EXPECT_TRUE(result.error().ends_with(" (line 2)")) << result.error();
}

TEST(LoadConfig, ErrorAtTheEndCountsEveryLineFeed) {
  // An unterminated string runs to the end of the text.
  auto result = load_text("token = \"t\"\nserver = \"abc\n\n\n");
  ASSERT_FALSE(result.has_value());
  // The last such part is taken, in case the message quotes similar text earlier. The marker is 7
  // characters long, so the number starts at offset 7, and stoi stops at the closing parenthesis.
  std::string line_part = result.error().substr(result.error().rfind(" (line "));
  int line = std::stoi(line_part.substr(7));
  EXPECT_GE(line, 2);
  EXPECT_LE(line, 5);
}

// A run of 1,100 dots is more than twice the bound of 512 levels, yet in a comment, a
// double-quoted string and a multi-line literal string it opens none. The three runs together make
// 3,300, which keeps the text below the separate bound of 4096 such characters.
TEST(LoadConfig, DotsInValuesAndCommentsAreNoKeyDepth) {
  const std::string dots(1100, '.');
  auto loaded = load_text("# " + dots + "\nserver = \"https://a" + dots + "b\"\ntoken = '''x" + dots + "'''\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->server, "https://a" + dots + "b");
}

// A NUL written as an escape is legal TOML, so the value itself has to be checked after parsing.
// Passed on as a C string, this path would end at the NUL and read as AuthKey.p8.
TEST(LoadConfig, ANulInAValueIsRefusedWithItsKeyAndLine) {
  auto refused = load_text("token = \"t\"\n[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\n"
                           "key_path = \"AuthKey.p8\\u0000x\"\nvendor_number = \"v\"\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "config {path}: `apple.key_path` holds a NUL character (line 5)");
}

TEST(LoadConfig, DeeplyDottedKeysAreRejectedWithoutCrashing) {
  std::string deep = "a";
  // Makes a key of 60,001 parts. That is also beyond the 4096 characters allowed, but 512 levels
  // are passed much earlier in the key, and the message is the one about depth.
  for (int i = 0; i < 60000; ++i) deep += ".a";
  auto rejected = load_text(deep + " = \"x\"\n");
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error(),
            "config {path}: keys, arrays and inline tables nest more than 512 levels deep, far more than any "
            "configuration needs (line 1)");

  std::string nested = "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"v\"\nx";
  for (int i = 0; i < 300; ++i) nested += ".x";
  auto unknown = load_text(nested + " = 1\n");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("config {path}: unknown field `x`, expected one of ")) << unknown.error();
  EXPECT_TRUE(unknown.error().ends_with(" (line 6)")) << unknown.error();
}

// Inline tables in a multi-line array, each line one 1000-part dotted key
// (241 KB): every line passes a per-line bound, yet the tree toml++ would
// build is 120,000 tables deep, and its destructor overflowed the stack.
std::string inline_tables_on_dotted_lines() {
  // One k and 999 times .k, which makes the 1000 parts.
  std::string key = "k";
  for (int i = 1; i < 1000; ++i) key += ".k";
  std::string text = "a = [\n";
  for (int i = 0; i < 120; ++i) text += "{" + key + " = [\n";
  // Closes each array and inline table, innermost first, so that no bracket is left open and the
  // depth is what the text is refused for.
  for (int i = 0; i < 120; ++i) text += "]}";
  return text + "]\n";
}

// The separator goes between the parts and not after the last: three times t with a dot gives
// t.t.t, and zero times gives an empty text.
std::string repeated(const std::string& part, int times, const std::string& separator = "") {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i > 0 ? separator : "") + part;
  return text;
}

TEST(LoadConfig, NestingAlongAnyPathIsBoundedWithItsLineNamed) {
  const std::string deep = " levels deep, far more than any configuration needs";
  const RejectCase refused[] = {
      {inline_tables_on_dotted_lines(), "(line 2)"},
      {"token = \"t\"\n\n[" + repeated("t", 600, ".") + "]\n", "(line 3)"},
      // Each kind alone stays under the bound; together they pass it.
      {"a = " + repeated("[", 200) + "\n" + repeated("{ b.c = ", 150) + "\n", "(line 2)"},
      {"[" + repeated("t", 300, ".") + "]\n" + repeated("u", 300, ".") + " = 1\n", "(line 2)"},
      {"a = [\n" + repeated("{" + repeated("k", 100, ".") + " = [\n", 6), "(line 7)"},
  };
  for (const RejectCase& c : refused) {
    auto result = load_text(c.text);
    // Shows only the start of the text on a failure, as the first one is 241 KB long.
    ASSERT_FALSE(result.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(result.error(), "config {path}: keys, arrays and inline tables nest more than 512" + deep + " " + c.message);
  }
  // Siblings do not add up: only the path from the root counts.
  const std::string accepted[] = {
      "a = [\n" + repeated("{ " + repeated("k", 400, ".") + " = 1 },\n", 9) + "]\n",
      "[" + repeated("t", 400, ".") + "]\n[" + repeated("u", 400, ".") + "]\n",
      repeated("k", 500, ".") + " = \"" + repeated("[{", 600) + "\"\n",
  };
  // Nine sibling tables of 400 parts each make 3,600 in all, but no path is much longer than 400.
  // The count of nine also keeps the text below 4096 opening characters. In the last text the
  // 1,200 brackets stand inside a string and add no level to the 500 parts of its key.
  for (const std::string& text : accepted) {
    auto result = load_text(text);
    // Accepted here means by the bound on depth. The made-up names are still refused afterwards,
    // and that message proves that reading got as far as the names.
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("config {path}: unknown field `")) << result.error();
  }
}

// A multi-line string may end in one or two quotes of content before its
// delimiter. The scan once closed it a quote early and took the last quote
// for a string that hid the rest of the line, and toml++'s destructor then
// recursed 200,000 levels: one line crashed every command.
std::string one_line_after_a_string_ending_in_a_quote(const std::string& string) {
  // The deep key follows the string on the same line, so the scan sees its 200,000 parts only if
  // it leaves the string at the true closing delimiter.
  return "a = [" + string + ", {" + repeated("k", 200000, ".") + " = 1}]\n";
}

TEST(LoadConfig, StringsEndingInQuotesCannotHideADeepKey) {
  const std::string deep = "config {path}: keys, arrays and inline tables nest more than 512 levels deep, far more than "
                           "any configuration needs (line 1)";
  // Double-quoted and literal strings that end in one quote of content, then in two, and last the
  // empty ones: six quotes, where the closing delimiter follows the opening one at once.
  for (const std::string string : {R"("""x"""")", R"('''x'''')", R"("""x""""")", R"('''x''''')", R"("""""")",
                                   R"('''''')"}) {
    auto result = load_text(one_line_after_a_string_ending_in_a_quote(string));
    ASSERT_FALSE(result.has_value()) << string;
    EXPECT_EQ(result.error(), deep) << string;
  }
  // Strings that end so still hold their quotes.
  auto kept = load_text(R"(server = """https://x""""")" "\n" R"(token = '''t'''')" "\n");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // Five quotes end this string in the file: the last three are the delimiter, and the two before
  // them belong to the value.
  EXPECT_EQ(kept->server, "https://x\"\"");
}

// Whatever a scan makes of the quotes, a text with more than 4096 bytes that
// can open a level is refused, at the line where the count is passed; the
// dots of a real configuration's URLs, paths and comments come nowhere near.
TEST(LoadConfig, TooManyBytesThatOpenLevelsAreRefusedAnywhere) {
  const std::string many = "config {path}: more than 4096 of the characters `.`, `[` and `{`, which could nest keys, "
                           "arrays and inline tables deeper than is safe to read; no configuration needs that many";
  const RejectCase refused[] = {
      {"# " + std::string(4097, '.') + "\n", "(line 1)"},
      {"server = \"https://x\"\n# " + std::string(4000, '.') + "\ntoken = \"" + repeated("[{", 100) + "\"\n",
       "(line 3)"},
  };
  for (const RejectCase& c : refused) {
    auto result = load_text(c.text);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error(), many + " " + c.message);
  }
  // The text holds no other dot or opening bracket, so its count is 4,095 and it loads, long
  // comment and all.
  auto at_the_bound = load_text("server = \"https://x\"\ntoken = \"t\"\n# " + std::string(4095, '.') + "\n");
  EXPECT_TRUE(at_the_bound.has_value()) << at_the_bound.error();
}

// Failures to read the file have a wording of their own and no line number, as there is no text
// yet to point into. The real path is expected here, because these cases call load_config directly
// and not through load_text.
TEST(LoadConfig, ReadErrors) {
  TempDir dir;
  std::string missing = (dir.path() / "absent.toml").string();
  auto absent = load_config(*system_file_system(), missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(), "cannot read config " + missing + ": No such file or directory");

  auto bad_utf8 = load_config(*system_file_system(), dir.write("bad.toml", "token = \"a\xff\"\n"));
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error(),
            "cannot read config " + (dir.path() / "bad.toml").string() + ": stream did not contain valid UTF-8");

  auto empty_path = load_config(*system_file_system(), "");
  ASSERT_FALSE(empty_path.has_value());
  // Only the start is pinned for the empty path and for the folder; the reason that follows is
  // left open.
  EXPECT_TRUE(empty_path.error().starts_with("cannot read config : ")) << empty_path.error();

  auto folder = load_config(*system_file_system(), dir.path().string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("cannot read config " + dir.path().string() + ": ")) << folder.error();
}

// No key is required when the file is read, so a command that needs a server or a token has to
// check for it. An absent key is an optional without a value, which differs from an empty string.
TEST(LoadConfig, EmptyFileIsValidWithEveryKeyAbsent) {
  auto result = load_text("");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->server || result->token || result->token_file || result->state_file);
  EXPECT_FALSE(result->apple || result->google);
}

TEST(LoadConfig, KeepsEveryValueAsWritten) {
  auto result = load_text(
      "server = \"https://ingest.example///\"\ntoken = \"  tok \"\nstate_file = \"~/s.json\"\n"
      "[apple]\nkey_id = \" K \"\nissuer_id = \"I\"\nkey_path = \"~/k.p8\"\nvendor_number = \"8\"\n"
      "api_base = \"https://apple.example\"\n"
      "[google]\nservice_account = \"~/sa.json\"\nbucket = \"gs://b\"\ntoken_file = \"~/t\"\n"
      "api_base = \"https://gcs.example\"\ntoken_url = \"https://oauth.example/token\"\n");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->server, "https://ingest.example///");
  EXPECT_EQ(result->token, "  tok ");
  EXPECT_EQ(result->token_file, std::nullopt);
  EXPECT_EQ(result->state_file, "~/s.json");
  ASSERT_TRUE(result->apple);
  EXPECT_EQ(result->apple->key_id, " K ");
  EXPECT_EQ(result->apple->issuer_id, "I");
  EXPECT_EQ(result->apple->key_path, "~/k.p8");
  EXPECT_EQ(result->apple->vendor_number, "8");
  EXPECT_EQ(result->apple->api_base, "https://apple.example");
  ASSERT_TRUE(result->google);
  EXPECT_EQ(result->google->service_account, "~/sa.json");
  EXPECT_EQ(result->google->bucket, "gs://b");
  // Each level sets only one of token and token_file, since both together are refused; the other
  // one stays without a value.
  EXPECT_EQ(result->google->token, std::nullopt);
  EXPECT_EQ(result->google->token_file, "~/t");
  EXPECT_EQ(result->google->api_base, "https://gcs.example");
  EXPECT_EQ(result->google->token_url, "https://oauth.example/token");
}

// Neither table has a [header] here, so the required keys must be looked up in the parsed tables
// and not tied to header lines.
TEST(LoadConfig, InlineTablesAndDottedKeysEqualTheirTables) {
  auto inline_form = load_text(
      "apple = { key_id = \"K\", issuer_id = \"I\", key_path = \"p\", vendor_number = \"8\" }\n"
      "google.service_account = \"s\"\ngoogle.bucket = \"b\"\n");
  ASSERT_TRUE(inline_form.has_value()) << inline_form.error();
  ASSERT_TRUE(inline_form->apple);
  EXPECT_EQ(inline_form->apple->vendor_number, "8");
  ASSERT_TRUE(inline_form->google);
  EXPECT_EQ(inline_form->google->bucket, "b");
}

// The byte order mark must not become part of the first key, nor the carriage return part of a
// value. The hex escape ends before token only because t is no hex digit; a key starting with a to
// f would need the literal split there.
TEST(LoadConfig, AcceptsByteOrderMarkAndCrlf) {
  auto result = load_text("\xEF\xBB\xBFtoken = \"t\"\r\nserver = \"https://x\"\r\n");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->token, "t");
}

}  // namespace
}  // namespace tallyhaven
