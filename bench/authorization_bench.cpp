// Checking every authorization of a block body: batches of 16,384 signatures, each batch's work
// and the batches themselves spread over all cores. The figure to compare is the time per body,
// beside the reference: as many Ed25519 verifications on the same pool.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <array>
#include <atomic>
#include <vector>

#include "types/authorization/signing.hpp"

namespace {

using namespace halvern_types;

const std::array<uint8_t, 32> kKey = {9};

// `n` one-input, two-output transactions, each signed by its own key.
block::body::Body signed_body(size_t n) {
  block::body::Body body;
  body.transactions.resize(n);
  body.authorizations.resize(n);
  tbb::parallel_for(size_t{0}, n, [&](size_t i) {
    std::array<uint8_t, 32> id{};
    for (size_t b = 0; b < 8; ++b) id[b] = static_cast<uint8_t>(i >> (8 * b));
    transaction::Transaction& tx = body.transactions[i];
    tx.inputs = {{transaction::outpoint::Regular{hashes::Txid(id), 0}, id}};
    address::Address::Bytes addr{};
    tx.outputs = {transaction::Output{address::Address(addr), transaction::Amount{1000}},
                  transaction::Output{address::Address(addr), transaction::Amount{i}}};
    auto sk = platform::frost::SigningKey::generate();
    body.authorizations[i] = {sk.verifying_key(), authorization::sign(platform::frost::os_random, sk, tx)};
  });
  return body;
}

void BM_VerifyAuthorizations(benchmark::State& state) {
  const block::body::Body body = signed_body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) authorization::verify_authorizations(kKey, body);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// CPU is the time of all threads together: on a busy machine, CPU / cores estimates the time
// an idle one would take.
BENCHMARK(BM_VerifyAuthorizations)
    ->Arg(16384)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The reference: as many Ed25519 verifications (libsodium, 250-byte messages, one key each),
// spread over the same pool.
void BM_Ed25519VerifyReference(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium failed to initialise");
  const size_t n = static_cast<size_t>(state.range(0));
  struct Signed {
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> key;
    std::array<uint8_t, crypto_sign_BYTES> signature;
  };
  const std::vector<uint8_t> message(250, 0xa5);
  std::vector<Signed> items(n);
  tbb::parallel_for(size_t{0}, n, [&](size_t i) {
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk;
    crypto_sign_keypair(items[i].key.data(), sk.data());
    crypto_sign_detached(items[i].signature.data(), nullptr, message.data(), message.size(), sk.data());
  });
  for (auto _ : state) {
    std::atomic<bool> bad{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (crypto_sign_verify_detached(items[i].signature.data(), message.data(), message.size(),
                                        items[i].key.data()) != 0)
          bad = true;
      }
    });
    if (bad) state.SkipWithError("a reference signature does not verify");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Ed25519VerifyReference)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same check held to one thread: the whole work of a body, to compare with the figure on
// all cores (an ideal split divides it by the core count).
void BM_VerifyAuthorizationsOneThread(benchmark::State& state) {
  const block::body::Body body = signed_body(static_cast<size_t>(state.range(0)));
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  for (auto _ : state) authorization::verify_authorizations(kKey, body);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VerifyAuthorizationsOneThread)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
