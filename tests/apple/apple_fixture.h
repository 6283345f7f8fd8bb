#pragma once
// An AppleClient over a scripted agent, with a fixed clock and a sleep that
// only records, for unit tests of the App Store Connect collectors.

#include <chrono>
#include <memory>
#include <vector>

#include "apple/client.h"
#include "apple/signing_key.h"
#include "scripted_agent.h"
#include "support/p8_keys.h"

namespace tallyhaven::testing {

struct AppleFixture {
  TestKey key = TestKey::ec("P-256");
  std::shared_ptr<ScriptedAgent::Log> log = std::make_shared<ScriptedAgent::Log>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1'700'000'000);

  AppleClient client(const std::string& base = "https://asc.test") const {
    AppleClient c;
    c.base_url = base;
    c.key_id = "KEY1234567";
    c.issuer_id = "57246542-96fe-1a63-e053-0824d011072a";
    c.vendor_number = "85012345";
    c.key = AppleSigningKey::from_pem(key.pkcs8_pem());
    c.agent = std::make_unique<ScriptedAgent>(log);
    auto s = sleeps;
    c.sleep = [s](std::chrono::milliseconds d) { s->push_back(d); };
    auto n = now;
    // Every reading moves the clock on by one second, so tokens of
    // successive attempts differ.
    c.now_seconds = [n] { return (*n)++; };
    return c;
  }
};

}  // namespace tallyhaven::testing
