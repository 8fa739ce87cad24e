/*
 * Builds scripts from opcodes and length-prefixed pushes, splits them back into instructions and
 * recognises the standard output forms. `push_data` and `instructions` mirror each other: a change
 * to the length bytes in one needs the same change in the other. The classifiers compare raw bytes
 * at fixed positions and do not parse, so a script that spells the same push with a longer opcode
 * does not match.
 */
#include "platform/bitcoin/script.hpp"

namespace platform::bitcoin {

ScriptError::ScriptError() : Error("script push runs past the end of the script") {}

using namespace opcodes;

Script& Script::push_opcode(uint8_t opcode) {
  bytes_.push_back(opcode);
  return *this;
}

// `data` must not point into this script, as appending may reallocate `bytes_` under the view.
Script& Script::push_data(codec::ByteView data) {
  const uint64_t n = data.size();
  // The opcode is the length itself: 75 bytes give 0x4b, and 76 would collide with OP_PUSHDATA1,
  // which is 0x4c.
  if (n < OP_PUSHDATA1) {
    bytes_.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xff) {
    bytes_.push_back(OP_PUSHDATA1);
    bytes_.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    bytes_.push_back(OP_PUSHDATA2);
    // Low byte first: 256 becomes 00 01.
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else {
    // The length field has four bytes, so a larger size would lose its high bits.
    if (n > 0xffffffff) platform::fatal("script push longer than 2^32 - 1 bytes");
    bytes_.push_back(OP_PUSHDATA4);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

Script Script::op_return(codec::ByteView data) {
  Script s;
  s.push_opcode(OP_RETURN).push_data(data);
  return s;
}

std::vector<Instruction> Script::instructions() const {
  std::vector<Instruction> out;
  codec::Reader r(bytes_);
  try {
    while (!r.empty()) {
      uint8_t op = r.u8();
      uint64_t n;
      if (op < OP_PUSHDATA1) {
        n = op;
      } else if (op == OP_PUSHDATA1) {
        n = r.u8();
      } else if (op == OP_PUSHDATA2) {
        n = r.le<uint16_t>();
      } else if (op == OP_PUSHDATA4) {
        n = r.le<uint32_t>();
      } else {
        // Opcodes above OP_PUSHDATA4 carry no data, OP_1NEGATE and OP_1 to OP_16 included.
        out.push_back({op, false, {}});
        continue;
      }
      // The view goes stale once this script is changed or destroyed.
      out.push_back({op, true, r.bytes(n)});
    }
  } catch (const codec::DecodeError&) {
    // A cut length field and cut data both end here, and the steps read so far are dropped.
    throw ScriptError();
  }
  return out;
}

bool Script::is_p2pkh() const noexcept {
  // The size check comes first and keeps the fixed indexes in range: 3 leading bytes + 20 + 2
  // trailing ones.
  return bytes_.size() == 25 && bytes_[0] == OP_DUP && bytes_[1] == OP_HASH160 && bytes_[2] == 20 &&
         bytes_[23] == OP_EQUALVERIFY && bytes_[24] == OP_CHECKSIG;
}

bool Script::is_p2sh() const noexcept {
  return bytes_.size() == 23 && bytes_[0] == OP_HASH160 && bytes_[1] == 20 && bytes_[22] == OP_EQUAL;
}

std::optional<WitnessProgram> Script::witness_program() const {
  if (bytes_.size() < 4 || bytes_.size() > 42) return std::nullopt;
  uint8_t op = bytes_[0];
  if (op != OP_0 && (op < OP_1 || op > OP_16)) return std::nullopt;
  // The push must fill the script exactly. With at most 42 bytes in all, this also keeps the
  // length byte at 40 or below, so it is a direct push.
  if (static_cast<size_t>(bytes_[1]) + 2 != bytes_.size()) return std::nullopt;
  // OP_1 (0x51) gives 1, OP_16 (0x60) gives 16.
  uint8_t version = op == OP_0 ? 0 : static_cast<uint8_t>(op - OP_1 + 1);
  return WitnessProgram{version, codec::Bytes(bytes_.begin() + 2, bytes_.end())};
}

bool Script::is_witness(uint8_t version, size_t program_size) const noexcept {
  // Once the sizes agree there are at least two bytes, so `bytes_[1]` exists.
  if (bytes_.size() != program_size + 2 || bytes_[1] != program_size) return false;
  return version == 0 ? bytes_[0] == OP_0 : bytes_[0] == OP_1 + version - 1;
}

}  // namespace platform::bitcoin
