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

TEST(RecordDecoders, RefuseTruncatedAndRandomBytes) {
  // A fixed seed gives the same random sequence on each run, so a failing input can be produced
  // again.
  std::mt19937_64 rng(20240602);
  const transaction::outpoint::OutPoint outpoint =
      transaction::outpoint::Deposit{{platform::bitcoin::Txid(filled32(6)), 7}};
  const transaction::output::Output withdrawal{
      filled_address(2), transaction::output::content::Withdrawal{1, 2, segwit_address()}};
  // Uses two outpoint kinds, a deposit and a regular one, so the encoded map holds more than one
  // variant of its key.
  SpendUtxos utxos = {{outpoint, withdrawal},
                      {transaction::outpoint::Regular{hashes::Txid(filled32(1)), 2}, withdrawal}};
  WithdrawalBundle bundle =
      WithdrawalBundle::create(5, 6, utxos, {platform::bitcoin::TxOut{7, segwit_address().script_pubkey()}});
  // Fills in an input by hand so that the encoded transaction contains nested lengths: a two-byte
  // script and a witness of two items, the second of them empty.
  platform::bitcoin::TxIn in;
  in.previous_output = {platform::bitcoin::Txid(filled32(3)), 4};
  in.script_sig = platform::bitcoin::Script(Bytes{1, 2});
  in.witness = {{9}, {}};
  bundle.tx.input = {in};

  // The domain form has a 64-bit length that damaged bytes can turn into a huge count; the IPv6
  // form has a fixed size and can only end early or carry a wrong kind index.
  check_storage_decoder(net::peer::Address::parse("example.com:1"), rng);
  check_storage_decoder(net::peer::Address::parse("[::1]:2"), rng);
  check_storage_decoder(Tip{hashes::BlockHash(filled32(1)), platform::bitcoin::BlockHash(filled32(2))}, rng);
  check_storage_decoder(BmmResult::Failed, rng);
  check_storage_decoder(Version{0, 18, 6}, rng);
  check_storage_decoder(WithdrawalBundleStatus::SubmittedUnexpected, rng);
  check_storage_decoder(WithdrawalBundleEvent{hashes::M6id{filled32(4)}, WithdrawalBundleEventStatus::Failed}, rng);
  check_storage_decoder(bundle, rng);
  // The same bundle again, now inside a variant, followed by the alternative that holds a bare
  // UTXO map, so both the variant index and its contents get damaged.
  check_storage_decoder(state::WithdrawalBundleInfo(state::Known{bundle}), rng);
  check_storage_decoder(state::WithdrawalBundleInfo(state::UnknownConfirmed{utxos}), rng);
  check_storage_decoder(BlockIndexEvents{{{outpoint, withdrawal}}, {{outpoint, hashes::M6id{filled32(5)}}}}, rng);
}

}  // namespace
}  // namespace halvern_types
