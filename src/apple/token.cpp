// ES256 tokens for App Store Connect, made anew for every attempt.

#include "apple/client.h"
#include "apple/signing_key.h"
#include "apple/token.h"
#include "base/base64url.h"

namespace tallyhaven {

namespace {

// The header depends on the key id alone, so its encoded text is made once
// for each key id in a row rather than for every token.
const std::string& encoded_header(const std::string& key_id) {
  thread_local std::string last_key_id;
  thread_local std::string last_header;
  if (last_header.empty() || last_key_id != key_id) {
    Json header = {{"alg", "ES256"}, {"kid", key_id}, {"typ", "JWT"}};
    last_header = base64url_encode(compact_json(header));
    last_key_id = key_id;
  }
  return last_header;
}

}  // namespace

std::string token_signing_input(const std::string& key_id, const std::string& issuer_id,
                                std::int64_t now) {
  Json claims = {{"aud", "appstoreconnect-v1"},
                 {"exp", now + 900},
                 {"iat", now - 60},
                 {"iss", issuer_id}};
  return encoded_header(key_id) + "." + base64url_encode(compact_json(claims));
}

std::optional<std::string> make_api_token(const AppleClient& client) {
  std::string input = token_signing_input(client.key_id, client.issuer_id, client.env->clock.unix_seconds());
  if (!client.key) return std::nullopt;
  std::optional<std::string> signature = client.key->sign_es256(input);
  if (!signature) return std::nullopt;
  return input + "." + base64url_encode(*signature);
}

std::string api_token(const AppleClient& client) {
  // A failed signature leaves the token without one; the service refuses it
  // and the caller sees that answer. signed_get uses make_api_token instead.
  std::optional<std::string> token = make_api_token(client);
  if (token) return *token;
  return token_signing_input(client.key_id, client.issuer_id, client.env->clock.unix_seconds()) + ".";
}

}  // namespace tallyhaven
