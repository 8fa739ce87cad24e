/*
 * Signs transactions and verifies authorizations, for one transaction or a whole block body, over
 * each transaction's canonical bytes. Both checks compare counts first, then encode, then hand
 * keys, signatures and messages to a BatchVerifier built from the caller's 32-byte key. The body
 * check makes two parallel passes, one that encodes the transactions and one that verifies
 * fixed-size chunks using views of those encodings. Errors caught inside a pass wait in a
 * FirstFailure and are rethrown on the calling thread once the pass has ended.
 */
#include "types/authorization/signing.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/error/error.hpp"
#include "types/error.hpp"

namespace halvern_types::authorization {

namespace {

using AuthError = error::Authorization;
using platform::codec::Bytes;
using platform::codec::ByteView;

// Equal counts pass, zero and zero included, so each caller settles what an empty set means.
void check_count(size_t authorizations, size_t inputs) {
  if (authorizations > inputs) throw AuthError(AuthError::Kind::TooManyAuthorizations);
  if (authorizations < inputs) throw AuthError(AuthError::Kind::NotEnoughAuthorizations);
}

Bytes encode(const transaction::Transaction& tx) {
  try {
    return tx.canonical_bytes();
  } catch (const platform::codec::EncodeError& e) {
    // Has to run inside the handler: throw_with_nested nests the exception being handled at that
    // moment.
    std::throw_with_nested(AuthError::canonical_encoding(e));
  }
}

// Rethrows the scheme's error held in `failure` as SignatureVerification with it nested.
[[noreturn]] void signature_verification(const std::exception_ptr& failure) {
  // Rethrowing makes the stored exception current again, so that it can be nested. `failure` must
  // not be null, and an exception of another type leaves unchanged.
  try {
    std::rethrow_exception(failure);
  } catch (const platform::frost::Error& e) {
    std::throw_with_nested(AuthError::signature_verification(e));
  }
}

// The first failure that any worker reports; later ones are dropped.
class FirstFailure {
 public:
  void record(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    // Test and assignment happen under one lock, so the first worker to get the mutex wins,
    // whatever its position in the block.
    if (!failure_) failure_ = std::move(failure);
    // Relaxed order is enough because workers use the flag only as a hint to stop; the pointer
    // itself is read after the parallel loop has joined.
    failed_.store(true, std::memory_order_relaxed);
  }
  bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
  // Reads without the lock, so call it only when no worker can still record.
  const std::exception_ptr& get() const noexcept { return failure_; }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace

Signature sign(const platform::frost::RandomSource& random, const platform::frost::SigningKey& key,
               const transaction::Transaction& transaction) {
  return platform::frost::sign(key, encode(transaction), random);
}

void verify_authorized_transaction(std::span<const uint8_t, 32> key,
                                   const transaction::Authorized<transaction::Transaction>& transaction) {
  check_count(transaction.authorizations.size(), transaction.transaction.inputs.size());
  BatchVerifier verifier(key);
  Bytes message = encode(transaction.transaction);
  try {
    // Queuing stands inside the try as well, so a scheme error from either step becomes
    // SignatureVerification.
    for (const auto& auth : transaction.authorizations) verifier.queue_item(auth.verifying_key, auth.signature, message);
    std::move(verifier).verify();
  } catch (const platform::frost::Error&) {
    signature_verification(std::current_exception());
  }
}

void verify_authorizations(std::span<const uint8_t, 32> key, const block::body::Body& body) {
  const auto& txs = body.transactions;
  const size_t inputs = body.inputs_len();
  check_count(body.authorizations.size(), inputs);
  // The counts are equal here, so there are no authorizations either. Returning now avoids an
  // empty batch, which would not verify.
  if (inputs == 0) return;

  // One encoding per transaction, shared by all of its authorizations.
  std::vector<Bytes> encodings(txs.size());
  FirstFailure encode_failure;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, txs.size()), [&](const tbb::blocked_range<size_t>& r) {
    // Each index writes only its own presized slot, so the vector needs no lock. After a failure
    // the remaining slots stay empty, hence the test of the flag before any encoding is used.
    for (size_t i = r.begin(); i != r.end() && !encode_failure.failed(); ++i) {
      try {
        encodings[i] = encode(txs[i]);
      } catch (const AuthError&) {
        encode_failure.record(std::current_exception());
      }
    }
  });
  if (encode_failure.failed()) std::rethrow_exception(encode_failure.get());

  std::vector<ByteView> messages;
  messages.reserve(inputs);
  // Repeats a transaction's view once per input, so messages[i] belongs to authorizations[i]: 2, 0
  // and 3 inputs give m0, m0, m2, m2, m2. The views need `encodings` unchanged until the last
  // batch ends.
  for (size_t i = 0; i < txs.size(); ++i) messages.insert(messages.end(), txs[i].inputs.size(), ByteView(encodings[i]));
  // check_count has already matched these totals, so a difference is a broken invariant and not a
  // bad body.
  if (messages.size() != body.authorizations.size())
    platform::fatal("verify_authorizations: paired " + std::to_string(messages.size()) + " messages with " +
                    std::to_string(body.authorizations.size()) + " authorizations");

  // Rounds up to count a partial chunk: 16,385 messages give (16,385 + 16,383) / 16,384 = 2.
  const size_t chunks = (messages.size() + kBodyBatchSize - 1) / kBodyBatchSize;
  FirstFailure failure;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, chunks, 1),
      [&](const tbb::blocked_range<size_t>& r) {
        // Grain size 1 with simple_partitioner splits down to single chunks, so the failure flag
        // is read before each one starts.
        for (size_t c = r.begin(); c != r.end(); ++c) {
          if (failure.failed()) return;
          const size_t begin = c * kBodyBatchSize;
          const size_t end = std::min(begin + kBodyBatchSize, messages.size());
          std::vector<BatchVerifier::Item> items;
          items.reserve(end - begin);
          for (size_t i = begin; i < end; ++i)
            items.push_back({body.authorizations[i].verifying_key, body.authorizations[i].signature, messages[i]});
          BatchVerifier verifier(key);
          verifier.queue_items_on_pool(items);
          try {
            std::move(verifier).verify_on_pool();
          } catch (const platform::frost::Error&) {
            failure.record(std::current_exception());
          }
        }
      },
      tbb::simple_partitioner{});
  if (failure.failed()) signature_verification(failure.get());
}

}  // namespace halvern_types::authorization
