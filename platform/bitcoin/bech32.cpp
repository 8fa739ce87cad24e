/*
 * Encodes and decodes bech32 and bech32m strings, and segwit addresses on top of them. Both
 * variants share one checksum calculation and differ only in the remainder it must leave, so the
 * decoder learns the variant from the checksum itself. The segwit functions put the witness
 * version in the first 5-bit value and regroup the program between 8-bit bytes and 5-bit values.
 * Decoding then requires the variant to match the version.
 */
#include "platform/bitcoin/bech32.hpp"

#include <array>

#include "platform/error/texts.hpp"

namespace platform::bitcoin {

namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr uint32_t kBech32Const = 1;
constexpr uint32_t kBech32mConst = 0x2bc830a3;

// Upper-case letters get the same values as lower-case ones, because the decoder looks up data
// characters in their original case. Mixed case is refused before that.
constexpr std::array<int8_t, 128> make_bech32_index() {
  std::array<int8_t, 128> index{};
  for (auto& v : index) v = -1;
  for (int i = 0; i < 32; ++i) {
    index[static_cast<uint8_t>(kCharset[i])] = static_cast<int8_t>(i);
    char c = kCharset[i];
    if (c >= 'a' && c <= 'z') index[static_cast<uint8_t>(c - 'a' + 'A')] = static_cast<int8_t>(i);
  }
  return index;
}
constexpr auto kBech32Index = make_bech32_index();

// Treats the values as coefficients of a polynomial over 5-bit symbols and keeps the 30-bit
// remainder in `chk`. Each step shifts in one value; the five bits pushed out at the top select
// which generator constants are folded back in.
uint32_t polymod(std::span<const uint8_t> values, uint32_t chk = 1) {
  static constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  for (uint8_t v : values) {
    uint8_t top = static_cast<uint8_t>(chk >> 25);
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

// Feeds the prefix into the checksum as the high three bits of each character, a zero, then the
// low five bits. "bc", 0x62 0x63, becomes 3, 3, 0, 2, 3.
std::vector<uint8_t> hrp_expand(std::string_view hrp) {
  std::vector<uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
  return out;
}

uint32_t variant_const(Bech32Variant v) { return v == Bech32Variant::Bech32 ? kBech32Const : kBech32mConst; }

using K = Bech32Error::Kind;
constexpr platform::TextTable<K, 11> kBech32Texts({
    {K::TooLong, "bech32 string longer than 90 characters"},
    {K::MixedCase, "bech32 string mixes upper and lower case"},
    {K::InvalidCharacter, "invalid bech32 character"},
    {K::MissingSeparator, "bech32 string without separator or human-readable part"},
    {K::TooShortChecksum, "bech32 data shorter than its checksum"},
    {K::InvalidChecksum, "invalid bech32 checksum"},
    {K::MissingWitnessVersion, "segwit address without witness version"},
    {K::InvalidWitnessVersion, "invalid witness version"},
    {K::InvalidPadding, "invalid padding in segwit address"},
    {K::InvalidProgramLength, "invalid witness program length"},
    {K::WrongVariant, "wrong checksum variant for the witness version"},
});

// Regroups bits from `from`-bit to `to`-bit values. With `pad`, a short last group is filled
// with zero bits; without, leftover bits must be fewer than `from` and all zero.
bool convert_bits(std::span<const uint8_t> in, int from, int to, bool pad, std::vector<uint8_t>& out) {
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t maxv = (1u << to) - 1;
  for (uint8_t v : in) {
    // Old bits may run off the top of `acc`; that is harmless, because only the lowest `bits` bits
    // are still to be read.
    acc = (acc << from) | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
    }
  }
  // Fewer than `to` bits are left here. Two bytes hold 16 bits, which make three 5-bit values and
  // one spare bit, padded to a fourth value. Going back, those 20 bits give two bytes and four
  // spare bits, which must be zero.
  if (pad) {
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
    return false;
  }
  return true;
}

}  // namespace

Bech32Error::Bech32Error(Kind kind) : Error(kBech32Texts.format(kind)), kind_(kind) {}

std::string bech32_encode(std::string_view hrp, std::span<const uint8_t> values, Bech32Variant variant) {
  std::vector<uint8_t> check = hrp_expand(hrp);
  check.insert(check.end(), values.begin(), values.end());
  // Six zero values hold the place of the checksum. XORing the remainder with the variant constant
  // yields the six values that make the decoder's polymod end on exactly that constant.
  check.insert(check.end(), 6, 0);
  uint32_t mod = polymod(check) ^ variant_const(variant);
  std::string out(hrp);
  out.push_back('1');
  for (uint8_t v : values) out.push_back(kCharset[v & 31]);
  for (int i = 0; i < 6; ++i) out.push_back(kCharset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

Bech32Data bech32_decode(std::string_view text) {
  using K = Bech32Error::Kind;
  if (text.size() > 90) throw Bech32Error(K::TooLong);
  bool lower = false, upper = false;
  for (char c : text) {
    // This range also keeps the later table lookup within its 128 entries.
    if (c < 33 || c > 126) throw Bech32Error(K::InvalidCharacter);
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
  }
  if (lower && upper) throw Bech32Error(K::MixedCase);
  // The last "1" is the separator: the prefix may contain more of them, but the data alphabet has
  // none.
  size_t sep = text.rfind('1');
  if (sep == std::string_view::npos || sep == 0) throw Bech32Error(K::MissingSeparator);
  if (text.size() - sep - 1 < 6) throw Bech32Error(K::TooShortChecksum);

  // The prefix is lowered before it enters the checksum, so an upper-case text verifies like its
  // lower-case form.
  Bech32Data out;
  for (char c : text.substr(0, sep))
    out.hrp.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  std::vector<uint8_t> values;
  for (char c : text.substr(sep + 1)) {
    int v = kBech32Index[static_cast<uint8_t>(c)];
    if (v < 0) throw Bech32Error(K::InvalidCharacter);
    values.push_back(static_cast<uint8_t>(v));
  }
  std::vector<uint8_t> check = hrp_expand(out.hrp);
  check.insert(check.end(), values.begin(), values.end());
  uint32_t mod = polymod(check);
  if (mod == kBech32Const) {
    out.variant = Bech32Variant::Bech32;
  } else if (mod == kBech32mConst) {
    out.variant = Bech32Variant::Bech32m;
  } else {
    throw Bech32Error(K::InvalidChecksum);
  }
  // At least six values are present, as the length after the separator was checked above.
  values.erase(values.end() - 6, values.end());
  out.data = std::move(values);
  return out;
}

std::string segwit_address_encode(std::string_view hrp, uint8_t version, std::span<const uint8_t> program) {
  std::vector<uint8_t> values{version};
  // The version stays a 5-bit value of its own and is not regrouped with the program. With padding
  // on, the conversion cannot fail, so its result is not read.
  convert_bits(program, 8, 5, true, values);
  return bech32_encode(hrp, values, version == 0 ? Bech32Variant::Bech32 : Bech32Variant::Bech32m);
}

// "BC1SW50QGDZ25J" leaves the values 16, 14, 20, 15, 0 once its checksum is removed: version 16,
// then 20 bits that give the bytes 75 1e and four zero padding bits.
SegwitAddress segwit_address_decode(std::string_view text) {
  using K = Bech32Error::Kind;
  Bech32Data d = bech32_decode(text);
  if (d.data.empty()) throw Bech32Error(K::MissingWitnessVersion);
  uint8_t version = d.data[0];
  if (version > 16) throw Bech32Error(K::InvalidWitnessVersion);
  std::vector<uint8_t> program;
  // A text with a version but no program converts to zero bytes and is then refused by the length
  // test.
  if (!convert_bits(std::span(d.data).subspan(1), 5, 8, false, program)) throw Bech32Error(K::InvalidPadding);
  if (program.size() < 2 || program.size() > 40) throw Bech32Error(K::InvalidProgramLength);
  if (version == 0 && program.size() != 20 && program.size() != 32) throw Bech32Error(K::InvalidProgramLength);
  Bech32Variant expected = version == 0 ? Bech32Variant::Bech32 : Bech32Variant::Bech32m;
  // Checked last, so a text that also has a bad version, padding or length reports that error
  // instead.
  if (d.variant != expected) throw Bech32Error(K::WrongVariant);
  return {std::move(d.hrp), version, std::move(program)};
}

}  // namespace platform::bitcoin
