// ES256 tokens for App Store Connect, made anew for every attempt.

#include "apple/client.h"
#include "apple/signing_key.h"
#include "apple/token.h"
#include "base/base64url.h"

namespace tallyhaven {

std::string token_signing_input(const std::string& key_id, const std::string& issuer_id,
                                std::int64_t now) {
  Json header = {{"alg", "ES256"}, {"kid", key_id}, {"typ", "JWT"}};
  Json claims = {{"aud", "appstoreconnect-v1"},
                 {"exp", now + 900},
                 {"iat", now - 60},
                 {"iss", issuer_id}};
  return base64url_encode(compact_json(header)) + "." + base64url_encode(compact_json(claims));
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
