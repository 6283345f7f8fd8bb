#pragma once
// An AppleClient over a scripted agent in a test environment whose clock
// ticks and whose back-off pauses are recorded, for unit tests of the App
// Store Connect collectors.

#include <chrono>
#include <memory>
#include <vector>

#include "apple/client.h"
#include "apple/signing_key.h"
#include "scripted_agent.h"
#include "support/p8_keys.h"
#include "support/test_env.h"

namespace tallyhaven::testing {

struct AppleFixture {
  TestKey key = TestKey::ec("P-256");
  std::shared_ptr<ScriptedAgent::Log> log = std::make_shared<ScriptedAgent::Log>();
  TestEnv test;

  AppleFixture() {
    // Every reading moves the clock on by one second, so tokens of
    // successive attempts differ.
    test.env.clock.unix_seconds = [n = test.now] { return (*n)++; };
  }

  AppleClient client(const std::string& base = "https://asc.test") const {
    AppleClient c;
    c.env = &test.env;
    c.base_url = base;
    c.key_id = "KEY1234567";
    c.issuer_id = "57246542-96fe-1a63-e053-0824d011072a";
    c.vendor_number = "85012345";
    c.key = AppleSigningKey::from_pem(key.pkcs8_pem());
    c.agent = std::make_unique<ScriptedAgent>(log);
    return c;
  }
};

}  // namespace tallyhaven::testing
