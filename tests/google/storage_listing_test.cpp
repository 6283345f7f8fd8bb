#include <gtest/gtest.h>

#include "google/storage_sync.h"
#include "storage_fake_agent.h"

namespace tallyhaven {
namespace {

using storage_testing::answer;
using storage_testing::FakeAgentScript;
using storage_testing::SentRequest;
using storage_testing::SignedInGoogle;

const std::string kListBase = std::string(storage_testing::kTestStorageBase) + "/b/pubsite_prod_rev_01/o?prefix=";
const std::string kFields = "&maxResults=1000&fields=items(name,md5Hash,size),nextPageToken";

struct DetailCase {
  long status;
  std::string body;
  std::string detail;
};

TEST(StorageErrorDetail, HintsByStatusThenTheServiceMessage) {
  const std::string hint403 =
      "403: the service account can't read gs://pubsite_prod_rev_01 \u2014 in Play Console \u2192 "
      "Users and permissions, give it \"View financial data\" (it can take up to 24 h to apply). ";
  const std::string hint404 =
      "404: bucket gs://pubsite_prod_rev_01 not found \u2014 copy the Cloud Storage URI from Play "
      "Console \u2192 Download reports. ";
  const std::vector<DetailCase> cases = {
      {403, R"({"error":{"code":403,"message":"caller lacks storage.objects.list"}})",
       hint403 + "caller lacks storage.objects.list"},
      {403, "<html>Forbidden</html>", hint403},
      {404, R"({"error":{"message":"The specified bucket does not exist."}})",
       hint404 + "The specified bucket does not exist."},
      {404, "", hint404},
      {500, R"({"error":{"message":"backend error"}})", "500: backend error"},
      {429, "slow down", "429: "},
      {400, R"({"error":{"message":42}})", "400: "},
      {400, R"({"error":"just a string"})", "400: "},
  };
  auto script = std::make_shared<FakeAgentScript>();
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  for (const DetailCase& c : cases) {
    EXPECT_EQ(storage_error_detail(client, HttpAnswer{c.status, c.body, std::nullopt, {}}), c.detail)
        << c.status << " " << c.body;
  }
}

TEST(StorageErrorDetail, ServiceMessageIsCutAfter200Characters) {
  std::string long_message;
  for (int i = 0; i < 250; ++i) long_message += "\u00e9";  // two bytes each
  auto script = std::make_shared<FakeAgentScript>();
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  const std::string detail = storage_error_detail(
      client, HttpAnswer{500, R"({"error":{"message":")" + long_message + "\"}}", std::nullopt, {}});
  EXPECT_EQ(detail, "500: " + long_message.substr(0, 400));
}

TEST(ListObjects, FollowsPageTokensAndKeepsPageOrder) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest& request) {
    if (request.url.find("pageToken") == std::string::npos) {
      return answer(200, R"({"items":[{"name":"sales/b.zip","md5Hash":"bbb=="},
                                      {"name":"sales/a.zip"}],"nextPageToken":"tok/2+"})");
    }
    return answer(200, R"({"items":[{"name":"sales/c.zip","md5Hash":7,"size":"3"}]})");
  };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto objects = list_objects(client, "sales/");
  ASSERT_TRUE(objects.has_value()) << objects.error();
  EXPECT_EQ(*objects, (std::vector<BucketObject>{
                          {"sales/b.zip", "bbb=="}, {"sales/a.zip", ""}, {"sales/c.zip", ""}}));
  ASSERT_EQ(script->sent.size(), 2u);
  EXPECT_EQ(script->sent[0].method, "GET");
  EXPECT_EQ(script->sent[0].url, kListBase + "sales%2F" + kFields);
  EXPECT_EQ(script->sent[1].url, kListBase + "sales%2F" + kFields + "&pageToken=tok%2F2%2B");
  for (const SentRequest& request : script->sent) {
    EXPECT_EQ(request.body_limit, 20971520u);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].name, "Authorization");
    EXPECT_EQ(request.headers[0].value, "Bearer test-access-token");
  }
}

TEST(ListObjects, PageWithoutItemsIsEmpty) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest&) { return answer(200, "{}"); };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto objects = list_objects(client, "stats/installs/");
  ASSERT_TRUE(objects.has_value());
  EXPECT_TRUE(objects->empty());
  EXPECT_EQ(script->sent[0].url, kListBase + "stats%2Finstalls%2F" + kFields);
}

TEST(ListObjects, FailureOnALaterPageDiscardsEarlierPages) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest& request) {
    if (request.url.find("pageToken") == std::string::npos) {
      return answer(200, R"({"items":[{"name":"sales/a.zip","md5Hash":"x"}],"nextPageToken":"p2"})");
    }
    return answer(404, R"({"error":{"message":"gone"}})");
  };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto objects = list_objects(client, "sales/");
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error(),
            "list sales/: 404: bucket gs://pubsite_prod_rev_01 not found \u2014 copy the Cloud Storage "
            "URI from Play Console \u2192 Download reports. gone");
}

TEST(ListObjects, APageTokenThatComesBackEndsTheListingWithAnError) {
  for (const std::string second_next : {"p1", "p2"}) {
    auto script = std::make_shared<FakeAgentScript>();
    script->respond = [&](const SentRequest& request) {
      if (script->sent.size() > 5) return answer(200, "{}");  // ends a listing that loops
      if (request.url.find("pageToken") == std::string::npos) {
        return answer(200, R"({"items":[{"name":"sales/a.zip"}],"nextPageToken":"p1"})");
      }
      if (request.url.ends_with("pageToken=p1")) {
        return answer(200, R"({"items":[],"nextPageToken":")" + second_next + "\"}");
      }
      return answer(200, R"({"items":[],"nextPageToken":"p1"})");
    };
    SignedInGoogle google(script);
    GoogleClient& client = google.client;
    auto objects = list_objects(client, "sales/");
    ASSERT_FALSE(objects.has_value()) << second_next;
    EXPECT_EQ(objects.error(), "list sales/: the listing repeats its nextPageToken");
    EXPECT_EQ(script->sent.size(), second_next == "p1" ? 2u : 3u);
  }
}

TEST(ListObjects, BodyThatIsNotJsonNamesThePrefix) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest&) { return answer(200, "<html>"); };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto objects = list_objects(client, "earnings/");
  ASSERT_FALSE(objects.has_value());
  EXPECT_TRUE(objects.error().starts_with("list earnings/: bad JSON: ")) << objects.error();
  EXPECT_GT(objects.error().size(), std::string("list earnings/: bad JSON: ").size());
}

TEST(ListObjects, TransportFailureIsReturnedUnchanged) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest&) -> SendOutcome {
    return testing::send_failure("Could not resolve host");
  };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto objects = list_objects(client, "sales/");
  ASSERT_FALSE(objects.has_value());
  EXPECT_TRUE(objects.error().starts_with("network: ")) << objects.error();
  EXPECT_EQ(script->sent.size(), 3u);  // retried like every Google request
}

TEST(ListObjects, PageOverTheLimitFailsThePrefix) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest&) { return answer(200, std::string(20971521, ' ')); };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto objects = list_objects(client, "sales/");
  ASSERT_FALSE(objects.has_value());
  EXPECT_TRUE(objects.error().starts_with("network: ")) << objects.error();
}

TEST(DownloadObject, EncodesTheWholeObjectNameAndAsksForMedia) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest&) { return answer(200, "a,b\n1,2\n"); };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto bytes = download_object(client, "stats/installs/installs_com.my_app_202401_country.csv");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, "a,b\n1,2\n");
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0].url, std::string(storage_testing::kTestStorageBase) +
                                     "/b/pubsite_prod_rev_01/o/"
                                     "stats%2Finstalls%2Finstalls_com.my_app_202401_country.csv?alt=media");
  EXPECT_EQ(script->sent[0].body_limit, 209715200u);
}

TEST(DownloadObject, StatusOtherThan200NamesTheObject) {
  auto script = std::make_shared<FakeAgentScript>();
  script->respond = [](const SentRequest&) { return answer(403, "denied"); };
  SignedInGoogle google(script);
  GoogleClient& client = google.client;
  auto bytes = download_object(client, "sales/salesreport_202401.zip");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(),
            "download sales/salesreport_202401.zip: 403: the service account can't read "
            "gs://pubsite_prod_rev_01 \u2014 in Play Console \u2192 Users and permissions, give it "
            "\"View financial data\" (it can take up to 24 h to apply). ");
}

}  // namespace
}  // namespace tallyhaven
