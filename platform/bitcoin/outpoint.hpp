// A reference to one output of a mainchain transaction: its txid and output index.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bitcoin/hashes.hpp"
#include "platform/codec/codec.hpp"
#include "platform/error/error.hpp"

namespace platform::bitcoin {

class ParseOutPointError : public platform::Error {
 public:
  enum class Kind {
    MissingColon,
    Txid,  // the hash error is the cause
    Vout,  // not a canonical decimal u32
  };
  explicit ParseOutPointError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct OutPoint {
  Txid txid;
  uint32_t vout = 0;

  // The outpoint of a coinbase input: zero txid, index 2^32 - 1.
  static OutPoint null() { return {Txid(), 0xffffffff}; }
  bool is_null() const noexcept { return txid.is_zero() && vout == 0xffffffff; }

  // "txid:vout": the txid as the mainchain shows it, the index in decimal.
  std::string to_string() const;
  // Reads the text form; the index is decimal without sign or leading zeros.
  // Throws ParseOutPointError.
  static OutPoint parse(std::string_view text);

  // Consensus encoding: the txid's 32 bytes, then the index as u32 little-endian.
  template <codec::ByteSink S>
  void encode(codec::Writer<S>& w) const {
    txid.encode(w);
    w.template le<uint32_t>(vout);
  }
  static OutPoint decode(codec::Reader& r) {
    Txid txid = Txid::decode(r);
    return {txid, r.le<uint32_t>()};
  }

  friend bool operator==(const OutPoint&, const OutPoint&) = default;
  friend std::strong_ordering operator<=>(const OutPoint&, const OutPoint&) = default;
};

}  // namespace platform::bitcoin
