/*
 * Checks queued signatures together by summing their residuals under coefficients derived from
 * everything queued. Queueing feeds each item into the transcript and stores it with its
 * challenge; verifying closes the transcript, expands it into one coefficient per item and
 * requires the combined result to be the identity. The pool variants change only where the work
 * runs: the transcript is still fed in item order, and the coefficients are computed once before
 * the equation is split.
 */
#include "types/authorization/batch_verifier.hpp"

#include <sodium.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/error/error.hpp"

namespace halvern_types::authorization {

namespace {

using platform::frost::BatchItem;
using platform::frost::Point;
using platform::frost::Scalar;

// Items per task when the pool computes a batch's challenges: large enough that scheduling
// costs nothing next to the hashing.
constexpr size_t kGrain = 64;

// The fewest items per part when the pool shares out the combined equation. A multi-scalar
// multiplication costs less per point the more points it has, so a batch is cut into about one
// part per worker, none smaller than this.
constexpr size_t kMinEquationPart = 256;

// An empty batch needs its own refusal: the pool's sum would otherwise stay at its starting
// Point{} with no signature checked.
void require_items(size_t n) {
  if (n == 0) throw platform::frost::Error(platform::frost::Error::Kind::InvalidSignature);
}

void require_identity(const Point& residual) {
  if (!residual.is_identity()) throw platform::frost::Error(platform::frost::Error::Kind::InvalidSignature);
}

}  // namespace

BatchVerifier::BatchVerifier(std::span<const uint8_t, 32> key) : transcript_(platform::blake3::Hasher::keyed(key)) {}

void BatchVerifier::feed(const platform::frost::VerifyingKey& key, const platform::frost::Signature& signature,
                         platform::codec::ByteView message) {
  // Tested before the transcript is touched, because the length is written as four bytes.
  if (message.size() > std::numeric_limits<uint32_t>::max()) {
    platform::fatal("canonical encoding failed while computing a hash: length " + std::to_string(message.size()) +
                    " does not fit the canonical 32-bit length prefix");
  }
  std::array<uint8_t, 4> length;
  // Least significant byte first: a length of 300 (0x12C) becomes 2C 01 00 00. The length keeps
  // the boundary between a message and the next item unambiguous.
  for (size_t i = 0; i < 4; ++i) length[i] = static_cast<uint8_t>(message.size() >> (8 * i));
  transcript_.update(key.bytes());
  transcript_.update(signature.R.bytes());
  transcript_.update(signature.z.bytes());
  transcript_.update(length);
  transcript_.update(message);
  ++count_;
}

void BatchVerifier::queue_item(const platform::frost::VerifyingKey& key, const platform::frost::Signature& signature,
                               platform::codec::ByteView message) {
  feed(key, signature, message);
  items_.push_back({key, signature, platform::frost::challenge(signature.R, key, message)});
}

void BatchVerifier::queue_items_on_pool(std::span<const Item> items) {
  // Items queued earlier stay in front, so new item i belongs in slot first + i.
  size_t first = items_.size();
  items_.reserve(first + items.size());
  // Every slot exists before the tasks start, so they can fill in challenges by index without the
  // vector growing under them. The two branches share no written state: one changes transcript_
  // and count_, the other only its own slots of items_.
  for (const Item& item : items) items_.push_back({item.key, item.signature, Scalar{}});
  // The transcript is one sequential hash; the challenges are computed beside it.
  tbb::parallel_invoke(
      [&] {
        for (const Item& item : items) feed(item.key, item.signature, item.message);
      },
      [&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, items.size(), kGrain), [&](const tbb::blocked_range<size_t>& r) {
          for (size_t i = r.begin(); i != r.end(); ++i)
            items_[first + i].challenge =
                platform::frost::challenge(items[i].signature.R, items[i].key, items[i].message);
        });
      });
}

// Adds the count to the transcript, so a second call would not repeat the first result; the verify
// methods call it once on an expiring object.
std::vector<Scalar> BatchVerifier::coefficients() {
  std::array<uint8_t, 8> count;
  for (size_t i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(count_ >> (8 * i));
  transcript_.update(count);
  std::array<uint8_t, 32> seed = transcript_.finalize();

  std::vector<uint8_t> stream(items_.size() * 64);
  // A negative result is the only failure; libsodium returns 1 when it was already initialised.
  if (sodium_init() < 0) platform::fatal("libsodium failed to initialise");
  crypto_stream_chacha20(stream.data(), stream.size(), kCoefficientNonce.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());

  std::vector<Scalar> out;
  out.reserve(items_.size());
  // Item i takes bytes 64 * i to 64 * i + 63, so its coefficient depends on its position in the
  // queue.
  for (size_t i = 0; i < items_.size(); ++i)
    out.push_back(Scalar::from_wide(std::span<const uint8_t, 64>(stream.data() + 64 * i, 64)));
  return out;
}

void BatchVerifier::verify() && {
  require_items(items_.size());
  std::vector<Scalar> coefficients = this->coefficients();
  require_identity(platform::frost::batch_residual(items_, coefficients));
}

void BatchVerifier::verify_on_pool() && {
  require_items(items_.size());
  std::vector<Scalar> coefficients = this->coefficients();
  std::span<const BatchItem> items(items_);
  std::span<const Scalar> coeffs(coefficients);
  const size_t workers = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  // The division rounds up. With 8 workers, 16384 items give 2048 per part, while 1000 items give
  // 125, which is raised to 256.
  const size_t part = std::max(kMinEquationPart, (items.size() + workers - 1) / workers);
  // The simple partitioner keeps halving until a range holds at most `part` items, so 16384 items
  // at 2048 become eight parts. Items and coefficients are cut at the same offsets to stay paired.
  Point sum = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, items.size(), part), Point{},
      [&](const tbb::blocked_range<size_t>& r, Point sum) {
        return sum + platform::frost::batch_residual(items.subspan(r.begin(), r.size()),
                                                    coeffs.subspan(r.begin(), r.size()));
      },
      [](const Point& a, const Point& b) { return a + b; }, tbb::simple_partitioner{});
  // Only the total is judged, since a single part's residual is just one share of the equation.
  require_identity(sum);
}

}  // namespace halvern_types::authorization
