/*
 * Converts between bytes and Base58 by long multiplication on a little-endian digit array, and
 * adds or verifies a 4-byte checksum on top. Leading zeros have no weight in a number, so both
 * directions count them first and put them back at the end. The Base58Check functions wrap the
 * plain ones: encoding appends the checksum before conversion, decoding checks it after.
 */
#include "platform/bitcoin/base58.hpp"

#include <algorithm>
#include <array>

#include "platform/bitcoin/sha256.hpp"
#include "platform/error/texts.hpp"

namespace platform::bitcoin {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Built at compile time: the digit value for each ASCII code, or -1 outside the alphabet. It has
// 128 entries, so a larger byte must be caught before the lookup.
constexpr std::array<int8_t, 128> make_base58_index() {
  std::array<int8_t, 128> index{};
  for (auto& v : index) v = -1;
  for (int i = 0; i < 58; ++i) index[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return index;
}
constexpr auto kBase58Index = make_base58_index();

std::string hex_byte(uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  if (b >= 0x10) out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0x0f]);
  return out;
}

// The byte shows as "0x" and lower-case hex digits without leading zeros.
constexpr platform::TextTable<Base58Error::Kind, 3> kBase58Texts({
    {Base58Error::Kind::InvalidCharacter, "invalid base58 character {}"},
    {Base58Error::Kind::InvalidChecksum, "invalid base58check checksum"},
    {Base58Error::Kind::TooShort, "base58check text shorter than its checksum"},
});

}  // namespace

Base58Error::Base58Error(Kind kind, uint8_t byte)
    : Error(kBase58Texts.format(kind, {hex_byte(byte)})), kind_(kind), byte_(byte) {}

Base58Error Base58Error::invalid_character(uint8_t byte) {
  return Base58Error(Kind::InvalidCharacter, byte);
}
Base58Error Base58Error::invalid_checksum() { return Base58Error(Kind::InvalidChecksum); }
Base58Error Base58Error::too_short() { return Base58Error(Kind::TooShort); }

std::string base58_encode(std::span<const uint8_t> bytes) {
  size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first. log(256)/log(58) < 1.37.
  std::vector<uint8_t> digits;
  digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
  // Each round computes number * 256 + byte. For 0x61, which is 97, the digits become 39 and 1,
  // read back in reverse as "2g". The carry passed on stays at 255 or less, since 57 * 256 + 255
  // divided by 58 is 255.
  for (size_t i = zeros; i < bytes.size(); ++i) {
    uint32_t carry = bytes[i];
    for (auto& d : digits) {
      carry += static_cast<uint32_t>(d) << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

std::vector<uint8_t> base58_decode(std::string_view text) {
  size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes of the number, least significant first. log(58)/log(256) < 0.74.
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() - ones) * 74 / 100 + 1);
  for (size_t i = ones; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    // Bytes from 128 up would index past the table, so they are mapped to -1 here.
    int value = c < 128 ? kBase58Index[c] : -1;
    if (value < 0) throw Base58Error::invalid_character(c);
    uint32_t carry = static_cast<uint32_t>(value);
    // The mirror of encoding, number * 58 + digit: "2g" gives 1 * 58 + 39 = 97, which is 0x61.
    for (auto& b : bytes) {
      carry += static_cast<uint32_t>(b) * 58;
      b = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::vector<uint8_t> out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

std::string base58check_encode(std::span<const uint8_t> payload) {
  std::vector<uint8_t> data(payload.begin(), payload.end());
  Digest32 check = sha256d(payload);
  data.insert(data.end(), check.begin(), check.begin() + 4);
  return base58_encode(data);
}

std::vector<uint8_t> base58check_decode(std::string_view text) {
  std::vector<uint8_t> data = base58_decode(text);
  // Must come before the span below, as size() - 4 is unsigned and would wrap. Exactly four bytes
  // pass this test and are checked as an empty payload.
  if (data.size() < 4) throw Base58Error::too_short();
  std::span<const uint8_t> payload(data.data(), data.size() - 4);
  Digest32 check = sha256d(payload);
  if (!std::equal(check.begin(), check.begin() + 4, data.end() - 4))
    throw Base58Error::invalid_checksum();
  data.erase(data.end() - 4, data.end());
  return data;
}

}  // namespace platform::bitcoin
