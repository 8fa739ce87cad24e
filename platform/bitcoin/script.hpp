// Mainchain scripts: a byte string of opcodes and data pushes, with the builders and readers
// the node needs (OP_RETURN data carriers, pushes of any size) and the classification of the
// standard output scripts.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bitcoin/compact_size.hpp"
#include "platform/codec/codec.hpp"
#include "platform/error/error.hpp"

namespace platform::bitcoin {

namespace opcodes {
inline constexpr uint8_t OP_0 = 0x00;
inline constexpr uint8_t OP_PUSHDATA1 = 0x4c;
inline constexpr uint8_t OP_PUSHDATA2 = 0x4d;
inline constexpr uint8_t OP_PUSHDATA4 = 0x4e;
inline constexpr uint8_t OP_1NEGATE = 0x4f;
inline constexpr uint8_t OP_1 = 0x51;
inline constexpr uint8_t OP_TRUE = OP_1;
inline constexpr uint8_t OP_16 = 0x60;
inline constexpr uint8_t OP_RETURN = 0x6a;
inline constexpr uint8_t OP_DUP = 0x76;
inline constexpr uint8_t OP_EQUAL = 0x87;
inline constexpr uint8_t OP_EQUALVERIFY = 0x88;
inline constexpr uint8_t OP_HASH160 = 0xa9;
inline constexpr uint8_t OP_CHECKSIG = 0xac;
}  // namespace opcodes

// A script whose pushes run past its end.
class ScriptError : public platform::Error {
 public:
  ScriptError();
};

// One step of a script: an opcode, and for push opcodes (OP_0 up to OP_PUSHDATA4) the pushed
// bytes. `data` points into the script it was read from.
struct Instruction {
  uint8_t opcode;
  bool is_push;
  codec::ByteView data;
};

// A segregated-witness program: version 0 to 16 and 2 to 40 program bytes.
struct WitnessProgram {
  uint8_t version;
  codec::Bytes program;
};

class Script {
 public:
  Script() = default;
  explicit Script(codec::Bytes bytes) : bytes_(std::move(bytes)) {}

  const codec::Bytes& bytes() const noexcept { return bytes_; }
  size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }

  // Appends one opcode.
  Script& push_opcode(uint8_t opcode);
  // Appends a push of `data` with the shortest push opcode for its length: OP_0 for no bytes,
  // the length itself up to 75 bytes, then OP_PUSHDATA1, OP_PUSHDATA2, OP_PUSHDATA4.
  // (Single bytes are pushed as data, never as OP_1..OP_16.)
  Script& push_data(codec::ByteView data);
  // OP_RETURN followed by one push of `data`.
  static Script op_return(codec::ByteView data);

  // The steps of the script in order. Throws ScriptError when a push runs past the end.
  std::vector<Instruction> instructions() const;

  bool is_op_return() const noexcept { return !bytes_.empty() && bytes_[0] == opcodes::OP_RETURN; }
  // OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG
  bool is_p2pkh() const noexcept;
  // OP_HASH160 <20> OP_EQUAL
  bool is_p2sh() const noexcept;
  // A version byte (OP_0, OP_1..OP_16) followed by one direct push of 2 to 40 bytes, nothing else.
  std::optional<WitnessProgram> witness_program() const;
  bool is_p2wpkh() const noexcept { return is_witness(0, 20); }
  bool is_p2wsh() const noexcept { return is_witness(0, 32); }
  bool is_p2tr() const noexcept { return is_witness(1, 32); }

  // Consensus encoding: CompactSize length, then the bytes.
  template <codec::ByteSink S>
  void encode(codec::Writer<S>& w) const {
    write_var_bytes(w, bytes_);
  }
  static Script decode(codec::Reader& r) { return Script(read_var_bytes(r)); }

  friend bool operator==(const Script&, const Script&) = default;
  friend auto operator<=>(const Script&, const Script&) = default;

 private:
  bool is_witness(uint8_t version, size_t program_size) const noexcept;
  codec::Bytes bytes_;
};

}  // namespace platform::bitcoin
