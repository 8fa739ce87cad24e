#include "types/authorization/batch_verifier.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

namespace halvern_types::authorization {
namespace {

using platform::frost::Error;
using platform::frost::Scalar;
using platform::frost::Signature;
using platform::frost::SigningKey;
using platform::frost::VerifyingKey;

const std::array<uint8_t, 32> kKey = {7, 7, 7};

struct Signed {
  VerifyingKey key;
  Signature signature;
  std::vector<uint8_t> message;
};

std::deque<Signed> signed_items(size_t n) {
  std::deque<Signed> out;
  for (size_t i = 0; i < n; ++i) {
    SigningKey sk = SigningKey::generate();
    std::vector<uint8_t> message(10 + i, static_cast<uint8_t>(i));
    out.push_back({sk.verifying_key(), platform::frost::sign(sk, message), message});
  }
  return out;
}

// Runs one batch over `items` both ways: one by one on this thread, and on the pool.
std::string outcome(const std::deque<Signed>& items) {
  std::string results;
  for (bool pool : {false, true}) {
    BatchVerifier v(kKey);
    std::vector<BatchVerifier::Item> batch;
    for (const Signed& s : items) {
      if (pool)
        batch.push_back({s.key, s.signature, s.message});
      else
        v.queue_item(s.key, s.signature, s.message);
    }
    if (pool) v.queue_items_on_pool(batch);
    EXPECT_EQ(v.item_count(), items.size());
    try {
      pool ? std::move(v).verify_on_pool() : std::move(v).verify();
      results += "ok;";
    } catch (const Error& e) {
      results += std::string(e.what()) + ";";
    }
  }
  return results;
}

TEST(BatchVerifier, AcceptsValidSignaturesAndRejectsAnyBadOne) {
  std::deque<Signed> items = signed_items(150);
  EXPECT_EQ(outcome(items), "ok;ok;");

  for (size_t bad : {size_t{0}, size_t{149}}) {
    std::deque<Signed> tampered = items;
    tampered[bad].message.push_back(0);
    EXPECT_EQ(outcome(tampered), "Invalid signature.;Invalid signature.;") << bad;
  }
  // A valid signature of one key presented under another.
  std::deque<Signed> swapped = items;
  std::swap(swapped[3].key, swapped[4].key);
  EXPECT_EQ(outcome(swapped), "Invalid signature.;Invalid signature.;");
}

// `n` items over 32-byte messages, signed once and shared by the tests that take prefixes.
const std::deque<Signed>& signed_batch() {
  static const std::deque<Signed> all = [] {
    std::deque<Signed> out;
    for (size_t i = 0; i < 16384; ++i) {
      SigningKey sk = SigningKey::generate();
      std::vector<uint8_t> message(32, 0);
      for (size_t b = 0; b < 8; ++b) message[b] = static_cast<uint8_t>(i >> (8 * b));
      out.push_back({sk.verifying_key(), platform::frost::sign(sk, message), message});
    }
    return out;
  }();
  return all;
}

// Around the part sizes the pool cuts a batch into, and one bad signature at the first, middle
// and last position: the batch reports exactly what checking each signature alone reports.
TEST(BatchVerifier, BatchSizesAndBadPositionsReportWhatSingleChecksReport) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{63}, size_t{64}, size_t{65}, size_t{16384}}) {
    std::deque<Signed> items(signed_batch().begin(), signed_batch().begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(outcome(items), "ok;ok;") << n;
    for (size_t bad : std::set<size_t>{0, n / 2, n - 1}) {
      SCOPED_TRACE(::testing::Message() << n << " items, bad at " << bad);
      std::deque<Signed> tampered = items;
      tampered[bad].signature.z = tampered[bad].signature.z + Scalar::from_u64(1);
      std::string single;
      try {
        platform::frost::verify(tampered[bad].key, tampered[bad].message, tampered[bad].signature);
      } catch (const Error& e) {
        single = e.what();
      }
      ASSERT_FALSE(single.empty());
      EXPECT_EQ(outcome(tampered), single + ";" + single + ";");
    }
  }
}

TEST(BatchVerifier, EmptyBatchFails) { EXPECT_EQ(outcome({}), "Invalid signature.;Invalid signature.;"); }

// Two wrong responses whose errors cancel out pass only if both get the same coefficient.
TEST(BatchVerifier, ErrorsThatCancelUnderEqualCoefficientsAreCaught) {
  std::deque<Signed> items = signed_items(1);
  items.push_back(items[0]);
  Scalar delta = Scalar::from_u64(12345);
  items[0].signature.z = items[0].signature.z + delta;
  items[1].signature.z = items[1].signature.z - delta;
  EXPECT_EQ(outcome(items), "Invalid signature.;Invalid signature.;");
}

}  // namespace
}  // namespace halvern_types::authorization
