// The App Store Connect token that every try of every request signs anew.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

#include "apple/client.h"
#include "apple/signing_key.h"
#include "apple/token.h"

namespace {

// Makes a throwaway P-256 key and returns it as PEM text, unencrypted because no cipher is passed.
// The memory BIO still owns the bytes that `data` points to, so they are copied into `pem` before
// the BIO is freed.
std::string p256_pkcs8_pem() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

void BM_ApiToken(benchmark::State& state) {
  tallyhaven::AppleClient client;
  client.key = tallyhaven::AppleSigningKey::from_pem(p256_pkcs8_pem());
  client.key_id = "KEY1234567";
  client.issuer_id = "57246542-96fe-1a63-e053-0824d011072a";
  std::int64_t now = 1700000000;
  tallyhaven::Env env;
  // Each reading is one second later than the last, beginning at 1700000001 because the increment
  // comes before the return.
  env.clock.unix_seconds = [&now] { return ++now; };
  client.env = &env;
  for (auto _ : state) benchmark::DoNotOptimize(tallyhaven::make_api_token(client));
}
BENCHMARK(BM_ApiToken);

// Times the signature alone, with the key parsed once outside the loop.
void BM_SignEs256(benchmark::State& state) {
  auto key = tallyhaven::AppleSigningKey::from_pem(p256_pkcs8_pem());
  const std::string input(200, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(key->sign_es256(input));
}
BENCHMARK(BM_SignEs256);

}  // namespace
