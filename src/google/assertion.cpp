/*
 * Builds the signed JWT that a service account exchanges for a Google access token, and the form
 * body that carries it. make_assertion joins the encoded header and claims with a dot, signs
 * exactly that text and appends the signature as the third part.
 */
#include "google/assertion.h"

#include <algorithm>

#include "base/base64url.h"
#include "base/json_text.h"
#include "google/signing_key.h"
#include "transport/http.h"

namespace tallyhaven {

const char* const kGoogleScopes =
    "https://www.googleapis.com/auth/devstorage.read_only "
    "https://www.googleapis.com/auth/androidpublisher";

const char* const kAssertionHeader = R"({"alg":"RS256","typ":"JWT"})";

std::string assertion_claims(const std::string& client_email, const std::string& token_url,
                             std::int64_t now_seconds) {
  std::int64_t now = std::max<std::int64_t>(now_seconds, 0);
  // The start is set 30 seconds back to allow for a local clock that runs ahead: at 1000, iat is
  // 970 and exp is 1900.
  Json claims = {
      {"aud", token_url},
      {"exp", now + 900},
      {"iat", now - 30},
      {"iss", client_email},
      {"scope", kGoogleScopes},
  };
  return compact_json(claims);
}

std::expected<std::string, std::string> make_assertion(const GoogleSigningKey& key,
                                                       const std::string& client_email,
                                                       const std::string& token_url,
                                                       std::int64_t now_seconds) {
  std::string signing_input = base64url_encode(kAssertionHeader) + "." +
                              base64url_encode(assertion_claims(client_email, token_url, now_seconds));
  auto signature = key.sign(signing_input);
  if (!signature) return std::unexpected(signature.error());
  return signing_input + "." + base64url_encode(*signature);
}

std::string token_request_body(const std::string& jwt) {
  // The grant type has colons and needs escaping; a JWT holds only base64url characters and dots,
  // so it goes in as it is.
  return "grant_type=" + percent_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
         "&assertion=" + jwt;
}

}  // namespace tallyhaven
