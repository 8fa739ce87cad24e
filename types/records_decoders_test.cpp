// The storage decoders of the chain records meet truncated, mutated and random bytes: each
// either reads a value or throws DecodeError, never crashes or allocates from an untrusted count.
#include <gtest/gtest.h>

#include <random>

#include "types/block_index.hpp"
#include "types/bmm_result.hpp"
#include "types/net/peer.hpp"
#include "types/state.hpp"
#include "types/test_fixtures.hpp"
#include "types/tip.hpp"
#include "types/version.hpp"
#include "types/withdrawal_bundle_event.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace halvern_types {
namespace {

using namespace halvern_types::testing;
using platform::codec::DecodeError;

template <class T>
void feed(const T& sample, std::mt19937_64& rng) {
  const Bytes valid = util::to_bytes(sample);
  ASSERT_TRUE(util::from_bytes<T>(valid) == sample);
  for (size_t n = 0; n < valid.size(); ++n)
    EXPECT_THROW(util::from_bytes<T>(platform::codec::ByteView(valid).first(n)), DecodeError) << n;

  auto try_decode = [](const Bytes& bytes) {
    try {
      util::from_bytes<T>(bytes);
    } catch (const DecodeError&) {
    }
  };
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    Bytes mutated = valid;
    for (int k = 0; k < 3 && !mutated.empty(); ++k)
      mutated[rng() % mutated.size()] = static_cast<uint8_t>(byte(rng));
    try_decode(mutated);
    Bytes random(rng() % 200);
    for (auto& b : random) b = static_cast<uint8_t>(byte(rng));
    try_decode(random);
  }
  try_decode(Bytes(64, 0xFF));
}

TEST(RecordDecoders, RefuseTruncatedAndRandomBytes) {
  std::mt19937_64 rng(20240602);
  const transaction::outpoint::OutPoint outpoint =
      transaction::outpoint::Deposit{{platform::bitcoin::Txid(filled32(6)), 7}};
  const transaction::output::Output withdrawal{
      filled_address(2), transaction::output::content::Withdrawal{1, 2, segwit_address()}};
  SpendUtxos utxos = {{outpoint, withdrawal},
                      {transaction::outpoint::Regular{hashes::Txid(filled32(1)), 2}, withdrawal}};
  WithdrawalBundle bundle =
      WithdrawalBundle::create(5, 6, utxos, {platform::bitcoin::TxOut{7, segwit_address().script_pubkey()}});
  platform::bitcoin::TxIn in;
  in.previous_output = {platform::bitcoin::Txid(filled32(3)), 4};
  in.script_sig = platform::bitcoin::Script(Bytes{1, 2});
  in.witness = {{9}, {}};
  bundle.tx.input = {in};

  feed(net::peer::Address::parse("example.com:1"), rng);
  feed(net::peer::Address::parse("[::1]:2"), rng);
  feed(Tip{hashes::BlockHash(filled32(1)), platform::bitcoin::BlockHash(filled32(2))}, rng);
  feed(BmmResult::Failed, rng);
  feed(Version{0, 18, 6}, rng);
  feed(WithdrawalBundleStatus::SubmittedUnexpected, rng);
  feed(WithdrawalBundleEvent{hashes::M6id{filled32(4)}, WithdrawalBundleEventStatus::Failed}, rng);
  feed(bundle, rng);
  feed(state::WithdrawalBundleInfo(state::Known{bundle}), rng);
  feed(state::WithdrawalBundleInfo(state::UnknownConfirmed{utxos}), rng);
  feed(BlockIndexEvents{{{outpoint, withdrawal}}, {{outpoint, hashes::M6id{filled32(5)}}}}, rng);
}

}  // namespace
}  // namespace halvern_types
