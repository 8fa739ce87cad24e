// Signing transactions and checking the authorizations of one transaction or of a whole block
// body. Every authorization of a transaction signs the same message: the transaction's
// canonical encoding, which leaves out its Utreexo proof, so a proof refresh keeps signatures
// valid. The checks bind authorizations to transactions by count and by signature only; that
// each key's address owns the spent output is the caller's test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/frost/frost.hpp"
#include "types/authorization/batch_verifier.hpp"
#include "types/block/body.hpp"
#include "types/transaction.hpp"

namespace halvern_types::authorization {

// Signatures per batch when a body is checked; the batches run in parallel.
inline constexpr size_t kBodyBatchSize = 16384;

// Signs the canonical encoding of `transaction` with `key`, its nonce drawn from `random`.
// Throws error::Authorization CanonicalEncoding (the encoder's error nested) when the
// transaction cannot be encoded.
Signature sign(const platform::frost::RandomSource& random, const platform::frost::SigningKey& key,
               const transaction::Transaction& transaction);

// Checks one authorized transaction on the calling thread with one batch verifier keyed with
// `key`. Throws error::Authorization: TooManyAuthorizations / NotEnoughAuthorizations when the
// count differs from the input count (before any other work), CanonicalEncoding, or
// SignatureVerification with the scheme's error nested (also for no inputs at all: an empty
// batch does not verify).
void verify_authorized_transaction(std::span<const uint8_t, 32> key,
                                   const transaction::Authorized<transaction::Transaction>& transaction);

// Checks every authorization of `body` against the transaction whose input it stands at (the
// inputs of all transactions laid end to end), in batches of kBodyBatchSize checked in
// parallel on the data-parallel worker pool; blocks the caller meanwhile. A body with no inputs
// and no authorizations passes at once. After a batch fails, batches not yet started are
// skipped. Throws error::Authorization as verify_authorized_transaction does.
void verify_authorizations(std::span<const uint8_t, 32> key, const block::body::Body& body);

}  // namespace halvern_types::authorization
