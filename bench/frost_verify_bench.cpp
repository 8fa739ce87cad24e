// Single FROST(ristretto255, SHA-512) verification, with libsodium's Ed25519 verification of the
// same message as the reference figure, and the per-signature cost of the combined batch check.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <vector>

#include "platform/frost/frost.hpp"

namespace {

using namespace platform::frost;

// About the size of a small transaction's canonical encoding.
std::vector<uint8_t> message() { return std::vector<uint8_t>(250, 0xa5); }

void BM_FrostVerify(benchmark::State& state) {
  SigningKey sk = SigningKey::generate();
  VerifyingKey vk = sk.verifying_key();
  auto msg = message();
  Signature sig = sign(sk, msg);
  for (auto _ : state) verify(vk, msg, sig);
}
BENCHMARK(BM_FrostVerify);

void BM_Ed25519VerifyReference(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium failed to initialise");
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_keypair(pk.data(), sk.data());
  auto msg = message();
  std::array<uint8_t, crypto_sign_BYTES> sig;
  crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
  for (auto _ : state) {
    if (crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) != 0) {
      state.SkipWithError("reference signature does not verify");
    }
  }
}
BENCHMARK(BM_Ed25519VerifyReference);

// The combined check of n signatures; the figure per signature is time / n.
void BM_FrostBatchCheck(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  auto msg = message();
  std::vector<BatchItem> items;
  std::vector<Scalar> coefficients;
  for (size_t i = 0; i < n; ++i) {
    SigningKey sk = SigningKey::generate();
    Signature sig = sign(sk, msg);
    items.push_back({sk.verifying_key(), sig, challenge(sig.R, sk.verifying_key(), msg)});
    std::array<uint8_t, 64> wide;
    os_random(wide);
    coefficients.push_back(Scalar::from_wide(wide));
  }
  for (auto _ : state) verify_batch(items, coefficients);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_FrostBatchCheck)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
