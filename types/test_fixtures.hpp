// Values and checks shared by the tests of the chain data model.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/bitcoin/address.hpp"
#include "platform/codec/codec.hpp"
#include "platform/json/json.hpp"
#include "types/address.hpp"
#include "types/hashes.hpp"
#include "types/util/hexstr.hpp"
#include "platform/record/json.hpp"
#include "platform/record/storage.hpp"

namespace halvern_types::testing {

using platform::codec::Bytes;

inline std::array<uint8_t, 32> filled32(uint8_t b) {
  std::array<uint8_t, 32> out;
  out.fill(b);
  return out;
}

inline address::Address filled_address(uint8_t b) {
  address::Address::Bytes bytes;
  bytes.fill(b);
  return address::Address(bytes);
}

inline std::string hex(platform::codec::ByteView bytes) { return util::to_hex(bytes); }

// The bytes of lower-case hex text (test input is trusted).
inline Bytes unhex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A mainnet pay-to-witness-pubkey-hash address: its output script is 22 bytes long.
inline platform::bitcoin::Address segwit_address() {
  return platform::bitcoin::Address::parse("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4");
}

// The message of the JSON reader's error for `text` read as T, or "no error".
template <class T>
std::string json_error(std::string_view text) {
  try {
    platform::record::from_json<T>(text);
  } catch (const platform::json::Error& e) {
    return e.message();
  }
  return "no error";
}

// The text of the storage decoder's error for `bytes` read as T, or "no error".
template <class T>
std::string storage_error(platform::codec::ByteView bytes) {
  try {
    platform::record::from_bytes<T>(bytes);
  } catch (const platform::codec::DecodeError& e) {
    return e.what();
  }
  return "no error";
}

// Decodes `sample`'s storage bytes, every truncation of them (each must fail), 300 mutated and
// 300 random byte strings and a run of 0xFF counts: a decoder may refuse, never crash.
template <class T>
void check_storage_decoder(const T& sample, std::mt19937_64& rng) {
  using platform::codec::DecodeError;
  const Bytes valid = platform::record::to_bytes(sample);
  ASSERT_TRUE(platform::record::from_bytes<T>(valid) == sample);
  for (size_t n = 0; n < valid.size(); ++n)
    EXPECT_THROW(platform::record::from_bytes<T>(platform::codec::ByteView(valid).first(n)), DecodeError) << n;

  auto try_decode = [](const Bytes& bytes) {
    try {
      platform::record::from_bytes<T>(bytes);
    } catch (const DecodeError&) {
    }
  };
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    Bytes mutated = valid;
    for (int k = 0; k < 3 && !mutated.empty(); ++k)
      mutated[rng() % mutated.size()] = static_cast<uint8_t>(byte(rng));
    try_decode(mutated);
    Bytes random(rng() % 200);
    for (auto& b : random) b = static_cast<uint8_t>(byte(rng));
    try_decode(random);
  }
  // Counts near 2^64 must not be trusted.
  try_decode(Bytes(64, 0xFF));
}

}  // namespace halvern_types::testing
