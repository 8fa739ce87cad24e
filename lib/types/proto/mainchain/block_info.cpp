/*
 * Supplies the non-template half of the storage and JSON field adapters, and the texts made from
 * events and from header and info pairs. Both decoders of a work value go through one helper for
 * 32 big-endian bytes, so the two forms agree on byte order. In JSON decoding, a text that fails
 * to parse is rethrown as the reader's own error.
 */
#include "lib/types/proto/mainchain/block_info.hpp"

#include <algorithm>

#include "platform/bitcoin/hex.hpp"
#include "types/util/hexstr.hpp"
#include "platform/record/debug.hpp"
#include "platform/record/json.hpp"

namespace halvern::types::proto::mainchain {

namespace util = halvern_types::util;

namespace {

// Reversed because the number is built from least-significant-first bytes: a lone 1 in bytes[31]
// moves to index 0 and gives a work of 1.
Work work_from_be_bytes(const std::array<std::uint8_t, 32>& bytes) {
  std::array<std::uint8_t, 32> reversed = bytes;
  std::reverse(reversed.begin(), reversed.end());
  return work_from_le_bytes(reversed);
}

std::string work_hex(const Work& work) { return util::to_hex(work_to_be_bytes(work)); }

}  // namespace

void WorkCodec::decode_storage(platform::codec::Reader& r, Work& out) {
  // Stored work has the shape of a hash, a u64 length of 32 and then 32 bytes, so the hash reader
  // also checks the length here.
  out = work_from_be_bytes(halvern_types::util::detail::decode_mainchain_hash(r));
}

void WorkCodec::encode_json(platform::record::Json& out, const Work& work) { out = work_hex(work); }

void WorkCodec::decode_json(platform::json::Reader& r, Work& out) {
  std::string text = r.read_string("a hex encoded string");
  try {
    out = work_from_be_bytes(platform::bitcoin::parse_hex32(text));
  } catch (const platform::bitcoin::HexError& e) {
    throw r.error(e.text());
  }
}

void MainOutPointCodec::decode_storage(platform::codec::Reader& r, MainOutPoint& out) {
  out.txid = MainTxid(halvern_types::util::detail::decode_mainchain_hash(r));
  out.vout = r.le<std::uint32_t>();
}

void MainOutPointCodec::encode_json(platform::record::Json& out, const MainOutPoint& outpoint) {
  out = outpoint.to_string();
}

void MainOutPointCodec::decode_json(platform::json::Reader& r, MainOutPoint& out) {
  std::string text = r.read_string("a mainchain outpoint");
  try {
    out = MainOutPoint::parse(text);
  } catch (const platform::Error& e) {
    throw r.error(platform::render_chain(e));
  }
}

std::string BlockEvent::debug_string() const {
  if (const Deposit* d = deposit()) return "Deposit(" + platform::record::debug_string(*d) + ")";
  // With two alternatives, whatever is not a deposit must be a bundle event; a third would need
  // its own branch above.
  return "WithdrawalBundle(" + platform::record::debug_string(*withdrawal_bundle()) + ")";
}

bool BlockInfo::has_deposit() const {
  return std::ranges::any_of(events, [](const BlockEvent& e) { return e.deposit() != nullptr; });
}

bool BlockInfo::has_withdrawal_bundle_event() const {
  return std::ranges::any_of(events, [](const BlockEvent& e) { return e.withdrawal_bundle() != nullptr; });
}

std::string Event::debug_string() const {
  if (const auto* c = std::get_if<ConnectBlock>(this)) {
    return "ConnectBlock { header_info: " + platform::record::debug_string(c->header_info) +
           ", block_info: " + platform::record::debug_string(c->block_info) + " }";
  }
  return "DisconnectBlock { block_hash: " + std::get<DisconnectBlock>(*this).block_hash.to_string() + " }";
}

std::string entry_json(const BlockHeaderInfo& header_info, const BlockInfo& block_info) {
  platform::record::Json pair = platform::record::Json::array();
  // Filled before the next element is appended, since growing the array can move its elements and
  // leave this reference dangling.
  platform::record::write_json(pair.emplace_back(), header_info);
  platform::record::write_json(pair.emplace_back(), block_info);
  return pair.dump();
}

}  // namespace halvern::types::proto::mainchain
