#include "lib/types/proto/mainchain/block_info.hpp"

#include <algorithm>

#include "platform/bitcoin/hex.hpp"
#include "types/util/hexstr.hpp"
#include "types/util/json.hpp"

namespace halvern::types::proto::mainchain {

namespace util = halvern_types::util;

Work work_from_le_bytes(const std::array<std::uint8_t, 32>& bytes) {
  Work out = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    out <<= 8;
    out |= bytes[i];
  }
  return out;
}

std::array<std::uint8_t, 32> work_to_be_bytes(const Work& work) {
  std::array<std::uint8_t, 32> out{};
  Work rest = work;
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(rest & 0xff);
    rest >>= 8;
  }
  return out;
}

namespace {

Work work_from_be_bytes(const std::array<std::uint8_t, 32>& bytes) {
  std::array<std::uint8_t, 32> reversed = bytes;
  std::reverse(reversed.begin(), reversed.end());
  return work_from_le_bytes(reversed);
}

std::string work_hex(const Work& work) { return util::to_hex(work_to_be_bytes(work)); }

std::string option_debug(const auto& value, auto&& render) {
  return value ? "Some(" + render(*value) + ")" : std::string("None");
}

std::string bytes_debug(const std::array<std::uint8_t, 32>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

}  // namespace

void WorkCodec::decode_storage(platform::codec::Reader& r, Work& out) {
  out = work_from_be_bytes(util::detail::decode_mainchain_hash(r));
}

void WorkCodec::encode_json(util::Json& out, const Work& work) { out = work_hex(work); }

void WorkCodec::decode_json(platform::json::Reader& r, Work& out) {
  std::string text = r.read_string("a hex encoded string");
  try {
    out = work_from_be_bytes(platform::bitcoin::parse_hex32(text));
  } catch (const platform::bitcoin::HexError& e) {
    throw r.error(e.text());
  }
}

void MainOutPointCodec::decode_storage(platform::codec::Reader& r, MainOutPoint& out) {
  out.txid = MainTxid(util::detail::decode_mainchain_hash(r));
  out.vout = r.le<std::uint32_t>();
}

void MainOutPointCodec::encode_json(util::Json& out, const MainOutPoint& outpoint) {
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

std::string BlockHeaderInfo::debug_string() const {
  return "BlockHeaderInfo { block_hash: " + block_hash.to_string() +
         ", prev_block_hash: " + prev_block_hash.to_string() + ", height: " + std::to_string(height) +
         ", work: " + work.str() + " }";
}

std::string Deposit::debug_string() const {
  return "Deposit { tx_index: " + std::to_string(tx_index) + ", outpoint: " + outpoint.to_string() +
         ", output: " + output.debug_string() +
         ", game_account: " + option_debug(game_account, bytes_debug) + " }";
}

std::string BlockEvent::debug_string() const {
  if (const Deposit* d = deposit()) return "Deposit(" + d->debug_string() + ")";
  return "WithdrawalBundle(" + withdrawal_bundle()->debug() + ")";
}

bool BlockInfo::has_deposit() const {
  return std::ranges::any_of(events, [](const BlockEvent& e) { return e.deposit() != nullptr; });
}

bool BlockInfo::has_withdrawal_bundle_event() const {
  return std::ranges::any_of(events, [](const BlockEvent& e) { return e.withdrawal_bundle() != nullptr; });
}

std::string BlockInfo::debug_string() const {
  std::string out = "BlockInfo { bmm_commitment: " +
                    option_debug(bmm_commitment, [](const auto& h) { return h.to_string(); }) +
                    ", events: [";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ", ";
    out += events[i].debug_string();
  }
  return out + "] }";
}

std::string Event::debug_string() const {
  if (const auto* c = std::get_if<ConnectBlock>(this)) {
    return "ConnectBlock { header_info: " + c->header_info.debug_string() +
           ", block_info: " + c->block_info.debug_string() + " }";
  }
  return "DisconnectBlock { block_hash: " + std::get<DisconnectBlock>(*this).block_hash.to_string() + " }";
}

std::string entry_json(const BlockHeaderInfo& header_info, const BlockInfo& block_info) {
  util::Json pair = util::Json::array();
  util::write_json(pair.emplace_back(), header_info);
  util::write_json(pair.emplace_back(), block_info);
  return pair.dump();
}

}  // namespace halvern::types::proto::mainchain
