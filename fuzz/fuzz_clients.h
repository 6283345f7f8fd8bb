#pragma once
// Every client the fuzz targets talk through, built in this one file: over
// a ScriptAgent, with fixed clocks and a sleep that returns at once, and
// with keys made once per process.

#include <cstdint>
#include <memory>

#include "answer_script.h"
#include "apple/client.h"
#include "google/client.h"
#include "sink/ingest.h"

namespace tallyhaven::fuzzing {

inline constexpr const char* kAppleBase = "https://asc.test";
inline constexpr const char* kTokenUrl = "https://oauth.test/token";
inline constexpr const char* kStorageBase = "https://storage.test/storage/v1";
inline constexpr const char* kBucket = "pubsite_prod_rev_0123";
inline constexpr const char* kIngestBase = "https://ingest.test";
inline constexpr std::int64_t kFirstMonotonicMs = 5000;

AppleClient apple_client(std::shared_ptr<AnswerScript> script);

// The monotonic clock reads `*monotonic_ms`. With `signed_in` the client
// already holds a fresh access token, so the first answer goes to the
// request itself instead of to the sign-in.
GoogleClient google_client(std::shared_ptr<AnswerScript> script, bool signed_in,
                           std::shared_ptr<std::int64_t> monotonic_ms);

IngestClient ingest_client(std::shared_ptr<AnswerScript> script);

// The environment of the clients: fixed clocks (the monotonic one reads
// what the last google_client was given), pauses that return at once, a
// console that drops every line, and the real file system.
const Env& fuzz_env();

}  // namespace tallyhaven::fuzzing
