// Outpoints name one output of the chain: an output of a sidechain transaction (Regular), of a
// block's coinbase (Coinbase), or the output a mainchain deposit created (Deposit, named by the
// mainchain outpoint).
//
// Encodings: canonical = 1-byte tag, 32 txid bytes, vout as u32 little-endian (37 bytes for
// every variant; also the 37-byte `OutPointKey`); storage = 32-bit variant index, then the
// fields (the deposit's mainchain txid as a 64-bit-length byte string); JSON =
// {"Regular": {"txid", "vout"}}, {"Coinbase": {...}} or {"Deposit": "<mainchain txid>:<vout>"}.
// Outpoints have no form as a JSON object key.
//
// Order: by variant (Regular < Coinbase < Deposit), then txid bytes as stored, then vout as a
// number. Keys order bytewise instead, so vout compares by its little-endian bytes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/bitcoin/outpoint.hpp"
#include "platform/codec/codec.hpp"
#include "types/hashes.hpp"
#include "platform/record/record.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::transaction::outpoint {

// Output `vout` of the sidechain transaction `txid`.
struct Regular {
  hashes::Txid txid;
  uint32_t vout = 0;

  static constexpr std::string_view kName = "Regular";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid);
    v("vout", self.vout);
  }
  friend bool operator==(const Regular&, const Regular&) = default;
  friend auto operator<=>(const Regular&, const Regular&) = default;
};

// Output `vout` of the coinbase whose coinbase txid is `txid`.
struct Coinbase {
  hashes::CoinbaseTxid txid;
  uint32_t vout = 0;

  static constexpr std::string_view kName = "Coinbase";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid);
    v("vout", self.vout);
  }
  friend bool operator==(const Coinbase&, const Coinbase&) = default;
  friend auto operator<=>(const Coinbase&, const Coinbase&) = default;
};

// The output that the mainchain deposit output `outpoint` created.
struct Deposit {
  platform::bitcoin::OutPoint outpoint;

  static constexpr size_t kStorageMinSize = 44;
  friend bool operator==(const Deposit&, const Deposit&) = default;
  friend auto operator<=>(const Deposit&, const Deposit&) = default;
};

template <platform::codec::ByteSink S>
void encode_canonical(platform::codec::Writer<S>& w, const Deposit& d) {
  w.bytes(d.outpoint.txid.bytes());
  w.template le<uint32_t>(d.outpoint.vout);
}
template <platform::codec::ByteSink S>
void encode_storage(platform::codec::Writer<S>& w, const Deposit& d) {
  w.template le<uint64_t>(32);
  w.bytes(d.outpoint.txid.bytes());
  w.template le<uint32_t>(d.outpoint.vout);
}
void decode_storage(platform::codec::Reader& r, Deposit& out);
// JSON: the mainchain outpoint text "<txid as the mainchain shows it>:<vout>".
void encode_json(nlohmann::ordered_json& out, const Deposit& d);
void decode_json(platform::json::Reader& r, Deposit& out);

struct OutPoint : std::variant<Regular, Coinbase, Deposit> {
  using variant::variant;
  static constexpr std::string_view kName = "OutPoint";
  static constexpr std::array<std::string_view, 3> kVariants = {"Regular", "Coinbase", "Deposit"};

  // "regular <txid> <vout>", "coinbase <txid> <vout>", "deposit <mainchain txid> <vout>".
  std::string to_string() const;
  // "Regular { txid: <txid>, vout: 1 }", "Coinbase { ... }", "Deposit(<txid>:<vout>)".
  std::string debug_string() const;
};

// The 37-byte canonical encoding of an outpoint: the database key of outpoint-keyed stores and
// the sort key wherever outpoints are sorted as bytes.
class OutPointKey {
 public:
  static constexpr size_t kSize = 37;
  using Bytes = std::array<uint8_t, kSize>;

  OutPointKey() = default;
  explicit OutPointKey(const OutPoint& outpoint);

  // A key read from a store: exactly 37 bytes whose first byte is a variant tag. Throws
  // platform::codec::DecodeError ("OutPointKey must be exactly 37 bytes", "Unexpected variant
  // tag: N").
  static OutPointKey decode(platform::codec::ByteView bytes);

  const Bytes& bytes() const noexcept { return bytes_; }
  // The outpoint the key encodes; a key that does not decode is a broken invariant (fatal).
  OutPoint to_outpoint() const;

  friend bool operator==(const OutPointKey&, const OutPointKey&) = default;
  friend auto operator<=>(const OutPointKey&, const OutPointKey&) = default;

 private:
  Bytes bytes_{};
};

// Reads an outpoint from its canonical encoding. Throws platform::codec::DecodeError:
// "Unexpected variant tag: N" for a first byte above 2, "Unexpected length of input" when the
// input ends before the 37th byte.
OutPoint decode_canonical(platform::codec::ByteView bytes);

// OpenAPI: "OutPoint", one of the three variant objects.
schema::Component describe(std::type_identity<OutPoint>);

}  // namespace halvern_types::transaction::outpoint

template <>
struct std::hash<halvern_types::transaction::outpoint::OutPoint> {
  size_t operator()(const halvern_types::transaction::outpoint::OutPoint& o) const noexcept;
};
