/*
 * Exercises signing and verification together, using freshly generated keys. signed_tx builds
 * valid transactions, body_of joins them into a body, and `check` turns the outcome into a string,
 * so one comparison shows both whether and why a check failed. The tests mostly alter a copy of a
 * value that has just passed, which ties each failure to the change made.
 */
#include "types/authorization/signing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/error/error.hpp"
#include "types/error.hpp"
#include "types/test_fixtures.hpp"

namespace halvern_types::authorization {
namespace {

using namespace halvern_types::testing;
using transaction::Authorized;
using transaction::Output;
using transaction::Transaction;

// Keys the batch verifier only; the signatures come from the keys generated in signed_tx. The
// bytes not listed are zero.
const std::array<uint8_t, 32> kSigningKey = {1, 2, 3};

// A transaction with `inputs` inputs (distinct outpoints) and one output, each input signed by
// its own key.
Authorized<Transaction> signed_tx(size_t inputs, uint8_t tag) {
  Authorized<Transaction> out;
  for (size_t i = 0; i < inputs; ++i) {
    transaction::outpoint::OutPoint point =
        transaction::outpoint::Regular{hashes::Txid(filled32(tag)), static_cast<uint32_t>(i)};
    out.transaction.inputs.push_back({point, filled32(static_cast<uint8_t>(i))});
  }
  out.transaction.outputs.push_back(Output{filled_address(tag), transaction::Amount{1000}});
  // Signing waits until all inputs and the output are in place, because each signature covers the
  // encoding of the whole transaction. Signing in the first loop would leave the earlier
  // signatures over a shorter message.
  for (size_t i = 0; i < inputs; ++i) {
    // A new key on each pass means that two calls with equal arguments give equal transactions but
    // different authorizations.
    auto sk = platform::frost::SigningKey::generate();
    out.authorizations.push_back({sk.verifying_key(), sign(platform::frost::os_random, sk, out.transaction)});
  }
  return out;
}

// The coinbase stays empty, as verify_authorizations never reads it.
block::body::Body body_of(const std::vector<Authorized<Transaction>>& txs) {
  return block::body::Body::make(txs, {});
}

// "ok", or the cause chain of the authorization error.
std::string check(const Authorized<Transaction>& tx) {
  // Only authorization errors become text; an exception of another type escapes and fails the
  // test.
  try {
    verify_authorized_transaction(kSigningKey, tx);
    return "ok";
  } catch (const error::Authorization& e) {
    return platform::render_chain(e);
  }
}

std::string check(const block::body::Body& body) {
  try {
    verify_authorizations(kSigningKey, body);
    return "ok";
  } catch (const error::Authorization& e) {
    return platform::render_chain(e);
  }
}

const std::string kBadSignature = "signature verification error: Invalid signature.";

TEST(VerifyAuthorizedTransaction, SignaturesBindToTheTransactionButNotToItsProof) {
  const Authorized<Transaction> tx = signed_tx(3, 0x10);
  EXPECT_EQ(check(tx), "ok");

  Authorized<Transaction> refreshed = tx;
  // Replaced after signing and not signed again, so passing shows that the proof is outside the
  // message.
  refreshed.transaction.proof = Proof{{4, 9}, {NodeHash::some(filled32(0x44))}};
  EXPECT_EQ(check(refreshed), "ok");

  // Every authorization signs the same message, so their order within the transaction is free.
  Authorized<Transaction> swapped = tx;
  std::swap(swapped.authorizations[0], swapped.authorizations[2]);
  EXPECT_EQ(check(swapped), "ok");

  Authorized<Transaction> changed = tx;
  // The signed value was 1000. The counts still match, so the check gets past them and fails at
  // the signatures.
  changed.transaction.outputs[0].content = transaction::Amount{999};
  EXPECT_EQ(check(changed), kBadSignature);

  Authorized<Transaction> foreign = tx;
  // This signature is valid for its own transaction, but tag 0x20 gives that one a different
  // outpoint and output address, and so a different message.
  foreign.authorizations[1] = signed_tx(1, 0x20).authorizations[0];
  EXPECT_EQ(check(foreign), kBadSignature);
}

TEST(VerifyAuthorizedTransaction, CountsAreCheckedBeforeSignatures) {
  struct Case {
    size_t inputs, authorizations;
    std::string expected;
  };
  const Case cases[] = {
      {2, 3, "too many authorizations"},
      {2, 1, "not enough authorizations"},
      {0, 1, "too many authorizations"},
      {0, 0, kBadSignature},  // an empty batch does not verify
  };
  for (const Case& c : cases) {
    // The authorizations made here are replaced below, which lets the two counts vary
    // independently.
    Authorized<Transaction> tx = signed_tx(c.inputs, 0x30);
    // Placeholder authorizations that verify nothing: a count error must come first.
    tx.authorizations.assign(c.authorizations, Authorization{});
    EXPECT_EQ(check(tx), c.expected) << c.inputs << " inputs, " << c.authorizations << " authorizations";
  }
}

TEST(VerifyAuthorizations, BindsEachAuthorizationToItsOwnTransaction) {
  // The transaction without inputs sits in the middle to show that it takes no authorization:
  // positions 0 and 1 belong to the first transaction, 2 to 4 to the third.
  const std::vector<Authorized<Transaction>> txs = {signed_tx(2, 0x40), signed_tx(0, 0x41), signed_tx(3, 0x42)};
  const block::body::Body body = body_of(txs);
  EXPECT_EQ(check(body), "ok");

  block::body::Body swapped_within = body;
  // Both positions belong to the third transaction and therefore share one message.
  std::swap(swapped_within.authorizations[2], swapped_within.authorizations[4]);
  EXPECT_EQ(check(swapped_within), "ok");

  block::body::Body moved_across = body;
  // Position 1 ends the first transaction's share and position 2 begins the third's, so each
  // signature meets the other's message while the total stays right.
  std::swap(moved_across.authorizations[1], moved_across.authorizations[2]);
  EXPECT_EQ(check(moved_across), kBadSignature);

  block::body::Body too_many = body;
  too_many.authorizations.push_back(Authorization{});
  EXPECT_EQ(check(too_many), "too many authorizations");
  block::body::Body not_enough = body;
  not_enough.authorizations.pop_back();
  EXPECT_EQ(check(not_enough), "not enough authorizations");
}

TEST(VerifyAuthorizations, BodiesWithoutInputsPassAtOnce) {
  EXPECT_EQ(check(block::body::Body{}), "ok");
  // Zero inputs return before a batch is built, whereas a lone transaction without inputs is
  // refused as an empty batch.
  EXPECT_EQ(check(body_of({signed_tx(0, 0x50), signed_tx(0, 0x51)})), "ok");
}

// 16,385 authorizations are checked as a full batch and a batch of one; a bad signature on
// either side of the boundary fails the body. (The body repeats one small signed transaction.)
TEST(VerifyAuthorizations, SplitsLongBodiesIntoBatches) {
  const size_t n = kBodyBatchSize + 1;
  // Signed once and then copied, which keeps the long body cheap to build; the check does not look
  // for repeated inputs.
  const Authorized<Transaction> tx = signed_tx(1, 0x60);
  const Authorization other = signed_tx(1, 0x61).authorizations[0];
  const block::body::Body body = body_of(std::vector<Authorized<Transaction>>(n, tx));
  EXPECT_EQ(check(body), "ok");

  // Index 0 and 16,383 are the two ends of the full batch, and 16,384 is the only item of the
  // second.
  for (size_t bad : {size_t{0}, kBodyBatchSize - 1, kBodyBatchSize}) {
    // A fresh copy each time, so the previous bad signature does not carry over.
    block::body::Body tampered = body;
    tampered.authorizations[bad] = other;
    EXPECT_EQ(check(tampered), kBadSignature) << bad;
  }
}

}  // namespace
}  // namespace halvern_types::authorization
