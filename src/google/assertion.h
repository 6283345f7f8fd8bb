#pragma once
// The RS256-signed JWT that a service account trades for an access token
// (OAuth 2.0 JWT bearer grant), and the form body that carries it.

#include <cstdint>
#include <expected>
#include <string>

namespace tallyhaven {

class GoogleSigningKey;

// Read-only Cloud Storage, then the Android Publisher API, one space apart.
extern const char* const kGoogleScopes;

// The exact header bytes: {"alg":"RS256","typ":"JWT"}.
extern const char* const kAssertionHeader;

// The compact claims object (keys in byte order): aud = token_url,
// exp = now + 900, iat = now - 30, iss = client_email, scope. A negative
// `now_seconds` counts as 0.
std::string assertion_claims(const std::string& client_email, const std::string& token_url,
                             std::int64_t now_seconds);

// base64url(header) "." base64url(claims) "." base64url(RS256 signature);
// the error is the crypto library's text.
std::expected<std::string, std::string> make_assertion(const GoogleSigningKey& key,
                                                       const std::string& client_email,
                                                       const std::string& token_url,
                                                       std::int64_t now_seconds);

// "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion={jwt}".
std::string token_request_body(const std::string& jwt);

}  // namespace tallyhaven
