/*
 * Asks the libraries for their versions while the program runs and puts each on a line of its own,
 * then adds the build type and compiler, which are fixed at compile time.
 */
#include "main/build_info.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <zip.h>
#include <zlib.h>

#ifndef TALLYHAVEN_BUILD_TYPE
#error "the build defines TALLYHAVEN_BUILD_TYPE from the CMake build type"
#endif

namespace tallyhaven {

namespace {

// libcurl's ssl_version is null without TLS support, and a std::string cannot be made from null.
std::string or_unknown(const char* text) { return text != nullptr && *text != '\0' ? text : "unknown"; }

// clang defines __GNUC__ too, so it has to be tested first.
std::string compiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown compiler";
#endif
}

}  // namespace

std::string build_details() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string out;
  out += "libcurl " + or_unknown(curl->version) + " (" + or_unknown(curl->ssl_version) + ")\n";
  out += "OpenSSL " + or_unknown(OpenSSL_version(OPENSSL_VERSION_STRING)) + "\n";
  out += "zlib " + or_unknown(zlibVersion()) + "\n";
  out += "libzip " + or_unknown(zip_libzip_version()) + "\n";
  out += "build " + or_unknown(TALLYHAVEN_BUILD_TYPE) + ", " + compiler() + "\n";
  return out;
}

}  // namespace tallyhaven
