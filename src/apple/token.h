#pragma once
// The pieces of the App Store Connect token, for the client and its tests.

#include <cstdint>
#include <optional>
#include <string>

namespace tallyhaven {

struct AppleClient;

// "{header}.{claims}", both compact JSON in base64url without padding:
// header {"alg":"ES256","kid":key_id,"typ":"JWT"}, claims
// {"aud":"appstoreconnect-v1","exp":now+900,"iat":now-60,"iss":issuer_id}.
std::string token_signing_input(const std::string& key_id, const std::string& issuer_id,
                                std::int64_t now);

// The signed token at the client's clock, or none when signing failed.
std::optional<std::string> make_api_token(const AppleClient& client);

}  // namespace tallyhaven
