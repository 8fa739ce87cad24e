/*
 * Builds the mainchain payout transaction for a set of sidechain outputs and forecasts its weight
 * before it is built. Creation hashes the spent outpoints together with the height, puts the fee
 * and that hash into two leading zero-value outputs, appends the payouts and refuses a result that
 * is too heavy. The forecast uses plain size arithmetic and also counts the input added later, so
 * it is stricter than creation. The rest covers JSON, the schema and a shared script.
 */
#include "types/withdrawal_bundle.hpp"

#include <limits>

#include "platform/bitcoin/compact_size.hpp"
#include "types/error/withdrawal_bundle.hpp"
#include "types/schema.hpp"
#include "platform/record/json.hpp"
#include "types/sidechain.hpp"

namespace halvern_types {
namespace {

using platform::bitcoin::Script;
using platform::bitcoin::TxOut;
using transaction::outpoint::OutPoint;

// The sizes of the two outputs every bundle starts with: 8 value + 1 length + 10 or 34 script.
constexpr uint32_t kHeaderOutputsSize = 19 + 43;
// The input the mainchain adds: 32 txid + 4 index + 1 script length + 4 sequence.
constexpr uint32_t kMainchainInputSize = 41;

// An empty operand passes through, so a chain of additions needs one check at its end. Comparing
// with max - b cannot wrap: for a = 4294967294 and b = 2 the bound is 4294967293, and the result
// is none.
std::optional<uint32_t> checked_add(std::optional<uint32_t> a, uint32_t b) {
  if (!a || *a > std::numeric_limits<uint32_t>::max() - b) return std::nullopt;
  return *a + b;
}

// CompactSize length of a 32-bit count: 1, 3 or 5.
uint32_t compact_size_len32(uint32_t n) {
  return static_cast<uint32_t>(platform::bitcoin::compact_size_len(n));
}

}  // namespace

void SpendUtxosAsPairs::encode_json(platform::record::Json& out, const SpendUtxos& map) {
  out = platform::record::Json::array();
  for (const auto& [outpoint, output] : map) {
    platform::record::Json& pair = out.emplace_back(platform::record::Json::array());
    platform::record::write_json(pair.emplace_back(), outpoint);
    platform::record::write_json(pair.emplace_back(), output);
  }
}

void SpendUtxosAsPairs::decode_json(platform::json::Reader& r, SpendUtxos& out) {
  std::vector<std::pair<OutPoint, transaction::output::Output>> pairs;
  platform::record::read_json(r, pairs);
  out.clear();
  // Assigning in reading order makes the last pair win; a plain insert would keep the first.
  for (auto& [outpoint, output] : pairs) out.insert_or_assign(std::move(outpoint), std::move(output));
}

WithdrawalBundle WithdrawalBundle::create(uint32_t block_height, platform::bitcoin::Amount fee,
                                          SpendUtxos spend_utxos,
                                          std::vector<TxOut> bundle_outputs) {
  std::vector<OutPoint> committed;
  committed.reserve(spend_utxos.size() + 1);
  for (const auto& entry : spend_utxos) committed.push_back(entry.first);
  // The height travels as the index of an outpoint with a zero txid, so equal inputs at different
  // heights give different commitments and txids.
  committed.push_back(transaction::outpoint::Regular{hashes::Txid(), block_height});
  const hashes::Hash commitment = hashes::hash(committed);

  std::array<uint8_t, 8> fee_bytes;
  // Most significant byte first: i = 0 shifts by 56 and i = 7 by 0, so a fee of 1 ends in 01.
  for (size_t i = 0; i < 8; ++i) fee_bytes[i] = static_cast<uint8_t>(fee >> (8 * (7 - i)));

  platform::bitcoin::Transaction tx;
  tx.version = 2;
  tx.lock_time = 0;
  tx.output.reserve(bundle_outputs.size() + 2);
  tx.output.push_back(TxOut{0, Script::op_return(fee_bytes)});
  tx.output.push_back(TxOut{0, Script::op_return(commitment)});
  for (TxOut& out : bundle_outputs) tx.output.push_back(std::move(out));

  const uint64_t weight = tx.weight();
  // A weight of exactly kMaxWeight passes.
  if (weight > kMaxWeight)
    error::withdrawal_bundle::Error::raise(
        error::withdrawal_bundle::Inner::bundle_too_heavy(weight, kMaxWeight));
  return WithdrawalBundle{std::move(spend_utxos), std::move(tx)};
}

// Hashes the current `tx` on each call, so changing the transaction changes the id.
hashes::M6id WithdrawalBundle::compute_m6id() const { return hashes::M6id{tx.txid().bytes()}; }

std::optional<uint32_t> WithdrawalBundle::tx_base_size(uint32_t inputs, uint32_t input_size,
                                                       uint32_t outputs, uint32_t output_size) {
  // The first 4 bytes are the version and the last 4 the lock time. For (1, 41, 2, 62) the sum is
  // 4 + 1 + 41 + 1 + 62 + 4 = 113.
  std::optional<uint32_t> size = 4;
  size = checked_add(size, compact_size_len32(inputs));
  size = checked_add(size, input_size);
  size = checked_add(size, compact_size_len32(outputs));
  size = checked_add(size, output_size);
  return checked_add(size, 4);
}

std::optional<uint64_t> WithdrawalBundle::predict_weight(uint32_t n, uint32_t s) {
  auto outputs = checked_add(n, 2);
  auto output_size = checked_add(s, kHeaderOutputsSize);
  if (!outputs || !output_size) return std::nullopt;
  auto base = tx_base_size(1, kMainchainInputSize, *outputs, *output_size);
  // Bounding the base size at 100000 also bounds the product below at 400000.
  if (!base || *base > kMaxWeight / 4) return std::nullopt;
  return uint64_t{4} * *base;
}

schema::Component describe(std::type_identity<WithdrawalBundle>) {
  schema::Schema s = schema::object();
  s.property("spend_utxos",
             schema::array(schema::pair_of(schema::component<OutPoint>().schema,
                                           schema::component<transaction::output::Output>().schema)));
  s.property("tx", schema::ref<schema::BitcoinTransaction>());
  return {"WithdrawalBundle", std::move(s), schema::nested_of<schema::BitcoinTransaction>()};
}

const Script& op_drivechain_script() {
  // A function-local static is initialized once, even with concurrent first calls.
  static const Script script = [] {
    Script s;
    s.push_opcode(platform::bitcoin::opcodes::OP_RETURN);
    s.push_data(platform::codec::ByteView(&kSidechainSlot, 1));
    s.push_opcode(platform::bitcoin::opcodes::OP_TRUE);
    return s;
  }();
  return script;
}

}  // namespace halvern_types
