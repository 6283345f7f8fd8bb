#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "support/test_dirs.h"

namespace tallyhaven {
namespace {

using testing::TempDir;

const std::string kTopList = "`server`, `token`, `token_file`, `state_file`, `apple`, `google`, `monitor`";
const std::string kAppleList = "`key_id`, `issuer_id`, `key_path`, `vendor_number`, `api_base`";
const std::string kGoogleList = "`service_account`, `bucket`, `token`, `token_file`, `api_base`, `token_url`";

const std::string kApple =
    "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"~/k.p8\"\nvendor_number = \"8\"\n";
const std::string kGoogle = "[google]\nservice_account = \"~/sa.json\"\nbucket = \"pubsite_prod_1\"\n";

std::expected<Config, std::string> load_text(const std::string& text) {
  TempDir dir;
  return load_config(*system_file_system(), dir.write("collector.toml", text));
}

struct RejectCase {
  std::string text;
  std::string message;
};

TEST(LoadConfig, RejectsWithTheMessageOfTheFirstProblemInTheFile) {
  const RejectCase cases[] = {
      {"servr = \"https://x\"\n", "config: unknown field `servr`, expected one of " + kTopList + " (line 1)"},
      {"token = \"t\"\n\n\nzzz = \"a\"\naaa = \"b\"\n",
       "config: unknown field `zzz`, expected one of " + kTopList + " (line 4)"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\n", "config: missing field `vendor_number` (line 1)"},
      {"token = \"t\"\n[apple]\nkey_path = \"p\"\nvendor_number = \"v\"\n",
       "config: missing field `key_id` (line 2)"},
      {"[google]\nservice_account = \"s\"\n", "config: missing field `bucket` (line 1)"},
      {kApple + "extra = \"x\"\n", "config: unknown field `extra`, expected one of " + kAppleList + " (line 6)"},
      {kGoogle + "\nregion = \"x\"\n", "config: unknown field `region`, expected one of " + kGoogleList + " (line 5)"},
      {"server = 5\n", "config: invalid type for `server`: expected a string, found integer (line 1)"},
      {"\ntoken = [\"a\"]\n", "config: invalid type for `token`: expected a string, found array (line 2)"},
      {"state_file = true\n", "config: invalid type for `state_file`: expected a string, found boolean (line 1)"},
      {"apple = \"x\"\n", "config: invalid type for `apple`: expected a table, found string (line 1)"},
      {"[[apple]]\nkey_id = \"K\"\n", "config: invalid type for `apple`: expected a table, found array (line 1)"},
      {kApple + "[apple.sub]\nx = \"y\"\n",
       "config: unknown field `sub`, expected one of " + kAppleList + " (line 6)"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = 8\n",
       "config: invalid type for `apple.vendor_number`: expected a string, found integer (line 5)"},
      {"apple = { key_id = \"K\", issuer_id = \"I\", key_path = \"p\" }\n",
       "config: missing field `vendor_number` (line 1)"},
      {"token = \"t\"\napple = { key_id = \"K\", issuer_id = \"I\", key_path = \"p\", vendor_number = \"v\", x = \"\" }\n",
       "config: unknown field `x`, expected one of " + kAppleList + " (line 2)"},
      // Several problems: the one nearest the top of the file wins, whatever the key order.
      {"[google]\nservice_account = 1\nbucket = \"b\"\n[apple]\nzz = \"x\"\n",
       "config: invalid type for `google.service_account`: expected a string, found integer (line 2)"},
      {"b_unknown = 1\na_unknown = 1\n", "config: unknown field `b_unknown`, expected one of " + kTopList + " (line 1)"},
      // Syntax errors carry the reader's own message.
      {"server = \"https://x\"\nserver = \"https://y\"\n", ""},
      {"server = \"https://x\"\ntoken = \n", ""},
      // Checks after reading, in order.
      {"token = \"t\"\ntoken_file = \"f\"\n", "config: set either `token` or `token_file`, not both"},
      {"token = \"t\"\ntoken_file = \"f\"\nserver = \"http://x\"\n",
       "config: set either `token` or `token_file`, not both"},
      {"server = \"http://ingest.example\"\n", "config: `server` must start with https://"},
      {"server = \"HTTPS://ingest.example\"\n", "config: `server` must start with https://"},
      {"server = \"http://x\"\n[apple]\nkey_id = \"\"\nissuer_id = \"\"\nkey_path = \"\"\nvendor_number = \"\"\n",
       "config: `server` must start with https://"},
      {"[apple]\nkey_id = \"   \"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"v\"\n",
       "config: [apple] key_id is empty"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"\\u3000\\u2028\"\nkey_path = \"\"\nvendor_number = \"v\"\n",
       "config: [apple] issuer_id is empty"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"\\t\\n\"\nvendor_number = \"v\"\n",
       "config: [apple] key_path is empty"},
      {"[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"\\u0085\"\n",
       "config: [apple] vendor_number is empty"},
      {kApple + "[google]\nservice_account = \" \"\nbucket = \"b\"\n",
       "config: [google] needs service_account and bucket"},
      {"[google]\nservice_account = \"s\"\nbucket = \"\"\ntoken = \"a\"\ntoken_file = \"b\"\n",
       "config: [google] needs service_account and bucket"},
      {kGoogle + "token = \"a\"\ntoken_file = \"b\"\n",
       "config: [google] set either `token` or `token_file`, not both"},
  };
  for (const auto& c : cases) {
    auto result = load_text(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    if (c.message.empty()) {
      EXPECT_TRUE(result.error().starts_with("config: ")) << result.error();
      EXPECT_TRUE(result.error().ends_with(" (line 2)")) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.message) << c.text;
    }
  }
}

TEST(LoadConfig, SyntaxErrorMessageIsTrimmedAndPositioned) {
  auto result = load_text("token = \"t\"\n[apple\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("config: ")) << result.error();
  EXPECT_NE(result.error()[8], ' ') << result.error();
  EXPECT_TRUE(result.error().ends_with(" (line 2)")) << result.error();
}

TEST(LoadConfig, ErrorAtTheEndCountsEveryLineFeed) {
  // An unterminated string runs to the end of the text.
  auto result = load_text("token = \"t\"\nserver = \"abc\n\n\n");
  ASSERT_FALSE(result.has_value());
  std::string line_part = result.error().substr(result.error().rfind(" (line "));
  int line = std::stoi(line_part.substr(7));
  EXPECT_GE(line, 2);
  EXPECT_LE(line, 5);
}

TEST(LoadConfig, DotsInValuesAndCommentsAreNoKeyDepth) {
  const std::string dots(1100, '.');
  auto loaded = load_text("# " + dots + "\nserver = \"https://a" + dots + "b\"\ntoken = '''x" + dots + "'''\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->server, "https://a" + dots + "b");
}

TEST(LoadConfig, ANulInAValueIsRefusedWithItsKeyAndLine) {
  auto refused = load_text("token = \"t\"\n[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\n"
                           "key_path = \"AuthKey.p8\\u0000x\"\nvendor_number = \"v\"\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "config: `apple.key_path` holds a NUL character (line 5)");
}

TEST(LoadConfig, DeeplyDottedKeysAreRejectedWithoutCrashing) {
  std::string deep = "a";
  for (int i = 0; i < 60000; ++i) deep += ".a";
  auto rejected = load_text(deep + " = \"x\"\n");
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error(),
            "config: a key nests more than 1024 levels, far more than any configuration needs");

  std::string nested = "[apple]\nkey_id = \"K\"\nissuer_id = \"I\"\nkey_path = \"p\"\nvendor_number = \"v\"\nx";
  for (int i = 0; i < 300; ++i) nested += ".x";
  auto unknown = load_text(nested + " = 1\n");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("config: unknown field `x`, expected one of ")) << unknown.error();
  EXPECT_TRUE(unknown.error().ends_with(" (line 6)")) << unknown.error();
}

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
  EXPECT_TRUE(empty_path.error().starts_with("cannot read config : ")) << empty_path.error();

  auto folder = load_config(*system_file_system(), dir.path().string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("cannot read config " + dir.path().string() + ": ")) << folder.error();
}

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
  EXPECT_EQ(result->google->token, std::nullopt);
  EXPECT_EQ(result->google->token_file, "~/t");
  EXPECT_EQ(result->google->api_base, "https://gcs.example");
  EXPECT_EQ(result->google->token_url, "https://oauth.example/token");
}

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

TEST(LoadConfig, AcceptsByteOrderMarkAndCrlf) {
  auto result = load_text("\xEF\xBB\xBFtoken = \"t\"\r\nserver = \"https://x\"\r\n");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->token, "t");
}

}  // namespace
}  // namespace tallyhaven
