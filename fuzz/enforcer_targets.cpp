// The enforcer's answers as they arrive: the wire checker accepts nothing that protobuf's own
// parser refuses, and a message it accepts goes through the conversion the client applies,
// which may refuse it but must not fail otherwise.
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include <functional>

#include "fuzz/target.hpp"
#include "lib/types/proto/decode.hpp"
#include "lib/types/proto/error.hpp"
#include "lib/types/proto/mainchain/convert.hpp"
#include "platform/bitcoin/hex.hpp"
#include "quorvel-core/entry.hpp"

namespace quorvel_fuzz {
namespace {

using platform::codec::ByteView;
using platform::codec::Bytes;
namespace proto = halvern::types::proto;
namespace mc = halvern::types::proto::mainchain;
namespace g = halvern::types::proto::mainchain::generated;

// Has the signature SetLogHandler asks for and drops the message.
void ignore_log(google::protobuf::LogLevel, const char*, int, const std::string&) {}

// The conversion is a template argument, not a parameter, so that each instance is a plain
// function of the input bytes and fits the table below. One input is read three times: by the
// checker, by protobuf and by the client's decoder.
template <class M, void (*Convert)(const M&)>
void answer(ByteView input) {
  // protobuf's parser logs every refused string to standard error.
  static const bool quiet = (google::protobuf::SetLogHandler(&ignore_log), true);
  (void)quiet;
  // decode_failure reports a problem, so its absence means that the checker accepts the bytes as a
  // message of type M.
  const bool checked = !proto::decode_failure(input, *M::descriptor());
  M parsed;
  // Only one direction is tested. Bytes that protobuf takes and the checker refuses are no
  // finding, as the checker may be the stricter of the two.
  const bool parses = parsed.ParseFromArray(input.data(), static_cast<int>(input.size()));
  if (checked && !parses) throw Finding("the checker accepts bytes that protobuf refuses");
  // A fresh message, so that the decoder's result does not mix with fields already parsed above.
  M message;
  try {
    proto::decode_message(input, message);
  } catch (const proto::Error&) {
    // Once the checker has accepted the bytes, a refusal by the decoder means that the two
    // disagree; without that acceptance it is the expected end.
    if (checked) throw Finding("the checker accepts bytes that the decoder refuses");
    return;
  }
  // A proto::Error is a permitted refusal of well-formed but unsuitable content. Other exceptions
  // are not caught here and so leave the function.
  try {
    Convert(message);
  } catch (const proto::Error&) {
  }
}

// An absent header would read as a default message, so the conversion is tried only when the field
// is present.
void chain_tip(const g::GetChainTipResponse& m) {
  if (m.has_block_header_info()) (void)mc::try_from(m.block_header_info());
}
// The first element refused ends the loop, since its exception goes straight to `answer`; later
// elements are then not converted.
void block_infos(const g::GetBlockInfoResponse& m) {
  for (const auto& info : m.infos()) (void)mc::try_from(info);
}
void chain_info(const g::GetChainInfoResponse& m) { (void)mc::try_from(m); }
void event(const g::SubscribeEventsResponse& m) { (void)mc::try_from(m); }
void two_way_peg_data(const g::GetTwoWayPegDataResponse& m) { (void)mc::try_from(m); }
void bmm_commitments(const g::GetBmmHStarCommitmentResponse& m) { (void)mc::try_from(m); }

// Writes protobuf text format: hex_field("txid", "0a") gives txid { hex { value: "0a" } } and a
// trailing space, which lets the pieces be joined without separators.
std::string hex_field(const std::string& name, const std::string& text) {
  return name + " { hex { value: \"" + text + "\" } } ";
}

// Each of these is 64 hex digits, or 32 bytes: 62 zeros and two more digits. The strings built
// further down use them during static initialization, which runs in order of definition within a
// file, so they have to stay above their users.
const std::string kA = std::string(62, '0') + "0a";
const std::string kB = std::string(62, '0') + "0b";
const std::string kOne = "01" + std::string(62, '0');
const std::string kHeader =
    hex_field("block_hash", kA) + hex_field("prev_block_hash", kB) + "height: 7 " + hex_field("work", kOne);

// A deposit to a game deposit address, given as the hex of its text.
std::string deposit() {
  std::array<uint8_t, 32> secret;
  secret.fill(7);
  // The same form that the codec targets print for a deposit address: the prefix and the hex of
  // the x-only key.
  const std::string address = "qrvl:" + platform::bitcoin::hex_encode(quorvel_core::entry::KeyPair::from_secret(secret)->xonly());
  // The address field carries the text's bytes as hex, so the key ends up encoded twice: "qrvl:"
  // becomes 7172766c3a, followed by the hex of the key's own hex digits.
  return "sequence_number { value: 4 } outpoint { " + hex_field("txid", kA) + "vout { value: 2 } } output { " +
         hex_field("address", platform::bitcoin::hex_encode(platform::codec::ByteView(
                                  reinterpret_cast<const uint8_t*>(address.data()), address.size()))) +
         "value_sats { value: 1000 } }";
}
// Holds a deposit and a withdrawal bundle event, so that one block takes the conversion through
// both kinds.
const std::string kBlockInfo = hex_field("bmm_commitment", kOne) + "events { deposit { " + deposit() +
                               " } } events { withdrawal_bundle { " + hex_field("m6id", kA) +
                               "event { succeeded { sequence_number { value: 3 } " +
                               hex_field("transaction", "0100") + "} } } }";

// The binary form of each message given in text form.
template <class M>
std::vector<Bytes> seeds(std::initializer_list<std::string> texts) {
  std::vector<Bytes> out;
  for (const std::string& text : texts) {
    M m;
    // A text that does not parse is a mistake in the table below, so it raises a logic_error and
    // not a Finding, which would blame the code under test.
    if (!google::protobuf::TextFormat::ParseFromString(text, &m)) throw std::logic_error("bad seed: " + text);
    const std::string bytes = m.SerializeAsString();
    out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace

// Every seed is written in text format and serialized by protobuf, so field numbers come from the
// message definitions and are not repeated here.
std::span<const Target> enforcer_targets() {
  static const Target table[] = {
      {"enforcer_chain_tip", &answer<g::GetChainTipResponse, &chain_tip>,
       [] { return seeds<g::GetChainTipResponse>({"block_header_info { " + kHeader + "}"}); }},
      {"enforcer_block_info", &answer<g::GetBlockInfoResponse, &block_infos>,
       [] {
         return seeds<g::GetBlockInfoResponse>(
             {"infos { header_info { " + kHeader + "} block_info { " + kBlockInfo + "} }"});
       }},
      {"enforcer_chain_info", &answer<g::GetChainInfoResponse, &chain_info>,
       [] {
         return seeds<g::GetChainInfoResponse>(
             {"network: NETWORK_REGTEST bip300_constants { withdrawal_bundle_max_age: 10 activation_height: 5 }"});
       }},
      {"enforcer_event", &answer<g::SubscribeEventsResponse, &event>,
       [] {
         // One seed connects a block and the other disconnects one, the latter with nothing but
         // the block's hash.
         return seeds<g::SubscribeEventsResponse>(
             {"event { connect_block { header_info { " + kHeader + "} block_info { " + kBlockInfo + "} } }",
              "event { disconnect_block { " + hex_field("block_hash", kA) + "} }"});
       }},
      {"enforcer_two_way_peg_data", &answer<g::GetTwoWayPegDataResponse, &two_way_peg_data>,
       [] {
         return seeds<g::GetTwoWayPegDataResponse>(
             {"blocks { block_header_info { " + kHeader + "} block_info { " + kBlockInfo + "} }"});
       }},
      {"enforcer_bmm_commitments", &answer<g::GetBmmHStarCommitmentResponse, &bmm_commitments>,
       [] {
         // The first ancestor entry is empty and the second has a value, which covers an ancestor
         // without a commitment. The second seed takes the answer for an unknown block.
         return seeds<g::GetBmmHStarCommitmentResponse>(
             {"commitment { " + hex_field("commitment", kOne) + "ancestor_commitments { } ancestor_commitments { " +
                  hex_field("commitment", kOne) + "} }",
              "block_not_found { " + hex_field("block_hash", kA) + "}"});
       }},
  };
  return table;
}

}  // namespace quorvel_fuzz
