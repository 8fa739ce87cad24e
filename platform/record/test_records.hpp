// Small records used by the tests of the encoders; they exercise every shape once.
#pragma once

#include <array>
#include <cstdint>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/codec/codec.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"

namespace platform::record::testing {

using Bytes32 = std::array<uint8_t, 32>;

inline std::string to_hex(platform::codec::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The bytes of lower-case hex text (test input is trusted).
inline platform::codec::Bytes unhex(std::string_view text) {
  platform::codec::Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// An adapter that changes only the JSON form: 64 lower-case hex digits.
struct Hex32 {
  template <class J>
  static void encode_json(J& out, const Bytes32& bytes) {
    out = to_hex(bytes);
  }
  static void decode_json(platform::json::Reader& r, Bytes32& out) {
    std::string text = r.read_string("a hex encoded string");
    if (text.size() != 64) throw r.error("invalid string length");
    platform::codec::Bytes bytes = unhex(text);
    std::copy(bytes.begin(), bytes.end(), out.begin());
  }
};

// A newtype: 64 hex digits in JSON, 32 raw bytes elsewhere.
struct Hash32 {
  Bytes32 bytes{};
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("bytes", self.bytes, Hex32{});
  }
  friend bool operator==(const Hash32&, const Hash32&) = default;
  friend auto operator<=>(const Hash32&, const Hash32&) = default;
};

struct Pair {
  Hash32 txid;
  uint32_t vout = 0;
  static constexpr std::string_view kName = "Pair";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid);
    v("vout", self.vout);
  }
  friend bool operator==(const Pair&, const Pair&) = default;
};

struct Empty : Unit {};

struct Choice : std::variant<Empty, Hash32, Pair, uint64_t> {
  using variant::variant;
  static constexpr std::string_view kName = "Choice";
  static constexpr std::array<std::string_view, 4> kVariants = {"Empty", "Hash", "Pair", "Value"};
};

struct Everything {
  std::optional<Hash32> parent;
  std::vector<Choice> items;
  std::string memo;
  bool flag = false;
  std::map<std::string, uint64_t> totals;
  std::pair<uint8_t, int16_t> pair{};
  platform::codec::u128 big = 0;
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 2> fixed{};
  uint64_t not_hashed = 0;
  static constexpr std::string_view kName = "Everything";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("parent", self.parent);
    v("items", self.items);
    v("memo", self.memo);
    v("flag", self.flag);
    v("totals", self.totals);
    v("pair", self.pair);
    v("big", self.big);
    v("bytes", self.bytes);
    v("fixed", self.fixed, default_if_missing);
    v("not_hashed", self.not_hashed, skip_canonical, default_if_missing);
  }
  friend bool operator==(const Everything&, const Everything&) = default;
};

inline Hash32 filled(uint8_t b) {
  Hash32 h;
  h.bytes.fill(b);
  return h;
}

inline Everything sample() {
  Everything e;
  e.parent = filled(0xAB);
  e.items = {Empty{}, filled(1), Pair{filled(2), 7}, uint64_t{5000}};
  e.memo = "hi";
  e.flag = true;
  e.totals = {{"b", 2}, {"a", 1}};
  e.pair = {255, -2};
  e.big = (platform::codec::u128{1} << 64) + 3;
  e.bytes = {1, 2, 3};
  e.fixed = {9, 8};
  e.not_hashed = 42;
  return e;
}

}  // namespace platform::record::testing
