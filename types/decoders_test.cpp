// Every storage decoder of the chain data model meets truncated, mutated and random bytes: it
// either reads a value or throws DecodeError, never crashes or allocates from an untrusted count.
#include <gtest/gtest.h>

#include <random>

#include "types/block.hpp"
#include "types/test_fixtures.hpp"
#include "types/transaction.hpp"

namespace halvern_types {
namespace {

using namespace halvern_types::testing;

// Builds one filled-in sample of each type and hands it to the shared checker together with the
// generator. Samples carry optional fields and several variants so that damaged bytes reach the
// nested decoders as well.
TEST(StorageDecoders, RefuseTruncatedAndRandomBytes) {
  // The fixed seed repeats the same random draws in each run. The signing key below is generated
  // anew, so the bytes of `auth` still differ between runs.
  std::mt19937_64 rng(20240601);
  const platform::frost::SigningKey key = platform::frost::SigningKey::generate();
  const authorization::Authorization auth{key.verifying_key(),
                                          platform::frost::sign(key, Bytes{1})};
  const transaction::Output value{filled_address(1), transaction::Amount{5}};
  const transaction::Output withdrawal{
      filled_address(2), transaction::output::content::Withdrawal{1, 2, segwit_address()}};
  const transaction::Output deposit{filled_address(3),
                                    transaction::output::content::GameDeposit{4, filled32(5)}};
  const transaction::outpoint::OutPoint outpoint =
      transaction::outpoint::Deposit{{platform::bitcoin::Txid(filled32(6)), 7}};
  // Two inputs, one per outpoint kind, go with the two authorizations given below; the three
  // outputs cover plain value, withdrawal and deposit.
  transaction::Transaction tx;
  tx.inputs = {{outpoint, filled32(8)},
               {transaction::outpoint::Regular{hashes::Txid(filled32(9)), 1}, filled32(10)}};
  tx.proof = Proof{{1, 2}, {NodeHash::some(filled32(11)), NodeHashPlaceholder{}}};
  tx.outputs = {value, withdrawal, deposit};
  block::Header header;
  header.prev_side_hash = hashes::BlockHash(filled32(12));
  // Together with the proof above, which holds Some and Placeholder, this brings in all three node
  // hash variants.
  header.roots = {NodeHashEmpty{}, NodeHash::some(filled32(13))};
  block::Block block{
      header,
      block::body::Body::make(
          std::vector<transaction::Authorized<transaction::Transaction>>{{tx, {auth, auth}}},
          block::body::Coinbase{{1, 2, 3}, {value, deposit}})};

  // Runs from small parts to the whole block, so a faulty part fails on its own before the types
  // that contain it.
  check_storage_decoder(filled_address(1), rng);
  check_storage_decoder(outpoint, rng);
  check_storage_decoder(transaction::InPoint{transaction::InPointWithdrawal{hashes::M6id{filled32(14)}}}, rng);
  check_storage_decoder(withdrawal.content, rng);
  check_storage_decoder(withdrawal, rng);
  check_storage_decoder(
      transaction::SpentOutput{deposit, transaction::InPointRegular{hashes::Txid(filled32(15)), 3}},
      rng);
  check_storage_decoder(NodeHash::some(filled32(16)), rng);
  check_storage_decoder(tx.proof, rng);
  check_storage_decoder(auth, rng);
  check_storage_decoder(tx, rng);
  check_storage_decoder(transaction::Authorized<transaction::Transaction>{tx, {auth, auth}}, rng);
  check_storage_decoder(block.body.coinbase, rng);
  check_storage_decoder(block.body, rng);
  check_storage_decoder(header, rng);
  check_storage_decoder(block, rng);

  // Keys read from a store.
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 39, which includes the empty key.
    Bytes key(rng() % 40);
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    try {
      // The decoded value is dropped because success and DecodeError are both fine here. Another
      // exception type is not caught and fails the test.
      transaction::outpoint::OutPointKey::decode(key);
    } catch (const platform::codec::DecodeError&) {
    }
  }
}

}  // namespace
}  // namespace halvern_types
