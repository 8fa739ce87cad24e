/*
 * Translates between address texts, output scripts and one value made of kind, witness version,
 * payload and prefix. Parsing first decides from the text's prefix which of the two encodings to
 * try, then the matching decoder fills the value; a recognised script fills it directly. Printing
 * and script building switch on the kind to go back. The prefix records only what a text can
 * express, so network checks compare prefixes, not networks.
 */
#include "platform/bitcoin/address.hpp"

#include <algorithm>
#include <exception>

#include "platform/bitcoin/base58.hpp"
#include "platform/bitcoin/bech32.hpp"
#include "platform/error/texts.hpp"

namespace platform::bitcoin {

using namespace opcodes;

namespace {

constexpr platform::TextTable<AddressError::Kind, 6> kAddressTexts({
    {AddressError::Kind::TooLong, "address text too long"},
    {AddressError::Kind::Base58, "invalid base58check address"},
    {AddressError::Kind::Bech32, "invalid segwit address"},
    {AddressError::Kind::InvalidBase58Length, "invalid base58 address length {}"},
    {AddressError::Kind::UnknownVersion, "unknown base58 address version byte {}"},
    {AddressError::Kind::UnsupportedScript, "script is not a standard address script"},
});

// The first decoded byte of a Base58Check address; it gives both the kind and whether the address
// is a main or a test one.
constexpr uint8_t kP2pkhMain = 0x00;
constexpr uint8_t kP2shMain = 0x05;
constexpr uint8_t kP2pkhTest = 0x6f;
constexpr uint8_t kP2shTest = 0xc4;
// A Base58Check address is 25 bytes, at most 34 characters; longer texts are refused before
// the (quadratic) decoding.
constexpr size_t kMaxBase58Text = 64;

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

AddressError::AddressError(Kind kind, uint64_t number)
    : Error(kAddressTexts.format(kind, {std::to_string(number)})), kind_(kind) {}

Address Address::parse(std::string_view text) {
  // The last "1" is the bech32 separator, since the characters after it never include "1". Base58
  // texts may contain "1" as well, so only an exact prefix match selects segwit.
  size_t sep = text.rfind('1');
  if (sep != std::string_view::npos) {
    std::string prefix = lower(text.substr(0, sep));
    // The lowered prefix only picks the decoder. The text is passed on unchanged, which leaves the
    // judgement on mixed case to the segwit decoder.
    if (prefix == "bc" || prefix == "tb" || prefix == "bcrt") return parse_segwit(text);
  }
  return parse_base58(text);
}

Address Address::parse_base58(std::string_view text) {
  if (text.size() > kMaxBase58Text) throw AddressError(AddressError::Kind::TooLong);
  codec::Bytes data;
  try {
    data = base58check_decode(text);
  } catch (const Base58Error&) {
    // Must run inside the handler: it attaches the exception being handled as the cause.
    std::throw_with_nested(AddressError(AddressError::Kind::Base58));
  }
  // One version byte and a 20-byte hash; the checksum is no longer part of `data`. The check also
  // makes the reads of data[0] and the hash below valid.
  if (data.size() != 21)
    throw AddressError(AddressError::Kind::InvalidBase58Length, data.size());
  codec::Bytes hash(data.begin() + 1, data.end());
  switch (data[0]) {
    case kP2pkhMain: return Address(AddressKind::P2pkh, 0, std::move(hash), Prefix::Main);
    case kP2shMain: return Address(AddressKind::P2sh, 0, std::move(hash), Prefix::Main);
    case kP2pkhTest: return Address(AddressKind::P2pkh, 0, std::move(hash), Prefix::Test);
    case kP2shTest: return Address(AddressKind::P2sh, 0, std::move(hash), Prefix::Test);
    default:
      throw AddressError(AddressError::Kind::UnknownVersion, data[0]);
  }
}

Address Address::parse_segwit(std::string_view text) {
  SegwitAddress decoded;
  try {
    decoded = segwit_address_decode(text);
  } catch (const Bech32Error&) {
    std::throw_with_nested(AddressError(AddressError::Kind::Bech32));
  }
  // The last branch stands for "bcrt" only because parse() lets no prefix but the three known ones
  // get here.
  Prefix prefix = decoded.hrp == "bc" ? Prefix::Main : decoded.hrp == "tb" ? Prefix::Test : Prefix::Regtest;
  return Address(AddressKind::Segwit, decoded.version, std::move(decoded.program), prefix);
}

Address Address::from_script(const Script& script, Network network) {
  const codec::Bytes& b = script.bytes();
  bool main = network == Network::Mainnet;
  // The hash follows OP_DUP, OP_HASH160 and a push byte, hence bytes 3 to 22. In the P2SH form
  // below only OP_HASH160 and the push byte come first, hence 2 to 21.
  if (script.is_p2pkh())
    return Address(AddressKind::P2pkh, 0, codec::Bytes(b.begin() + 3, b.begin() + 23),
                   main ? Prefix::Main : Prefix::Test);
  if (script.is_p2sh())
    return Address(AddressKind::P2sh, 0, codec::Bytes(b.begin() + 2, b.begin() + 22),
                   main ? Prefix::Main : Prefix::Test);
  if (auto wp = script.witness_program()) {
    // Version 0 is defined for programs of 20 or 32 bytes only; other lengths fall through to the
    // error. Later versions are accepted with whatever length witness_program() reports.
    if (wp->version != 0 || wp->program.size() == 20 || wp->program.size() == 32) {
      Prefix prefix = main ? Prefix::Main : network == Network::Regtest ? Prefix::Regtest : Prefix::Test;
      return Address(AddressKind::Segwit, wp->version, std::move(wp->program), prefix);
    }
  }
  throw AddressError(AddressError::Kind::UnsupportedScript);
}

Script Address::script_pubkey() const {
  Script s;
  switch (kind_) {
    case AddressKind::P2pkh:
      s.push_opcode(OP_DUP).push_opcode(OP_HASH160).push_data(payload_);
      s.push_opcode(OP_EQUALVERIFY).push_opcode(OP_CHECKSIG);
      break;
    case AddressKind::P2sh:
      s.push_opcode(OP_HASH160).push_data(payload_).push_opcode(OP_EQUAL);
      break;
    case AddressKind::Segwit:
      // OP_0 is not adjacent to OP_1 in the opcode table, so version 0 needs its own case. Version
      // 1 gives OP_1 and version 16 gives OP_1 + 15, which is OP_16.
      s.push_opcode(version_ == 0 ? OP_0 : static_cast<uint8_t>(OP_1 + version_ - 1)).push_data(payload_);
      break;
  }
  return s;
}

std::string_view Address::hrp() const noexcept {
  switch (prefix_) {
    case Prefix::Main: return "bc";
    case Prefix::Test: return "tb";
    case Prefix::Regtest: return "bcrt";
  }
  return "bc";
}

std::string Address::to_string() const {
  if (kind_ == AddressKind::Segwit) return segwit_address_encode(hrp(), version_, payload_);
  bool main = prefix_ == Prefix::Main;
  codec::Bytes data;
  data.reserve(21);
  // Puts back the version byte that parse_base58() splits off, so a parsed address prints with the
  // same one.
  data.push_back(kind_ == AddressKind::P2pkh ? (main ? kP2pkhMain : kP2pkhTest) : (main ? kP2shMain : kP2shTest));
  data.insert(data.end(), payload_.begin(), payload_.end());
  return base58check_encode(data);
}

bool Address::is_valid_for_network(Network network) const noexcept {
  switch (network) {
    case Network::Mainnet: return prefix_ == Prefix::Main;
    case Network::Testnet:
    case Network::Signet: return prefix_ == Prefix::Test;
    case Network::Regtest:
      // Regtest has its own segwit prefix but shares the Base58 version bytes of the test
      // networks, so the kind decides what to compare.
      return kind_ == AddressKind::Segwit ? prefix_ == Prefix::Regtest : prefix_ == Prefix::Test;
  }
  return false;
}

// Both kinds are equal after the first line, so testing `a` alone is enough. Base58 addresses skip
// the version, which is 0 for all of them; the result therefore agrees with the defaulted
// equality.
std::strong_ordering operator<=>(const Address& a, const Address& b) {
  if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
  if (a.kind_ != AddressKind::Segwit) {
    if (auto c = a.payload_ <=> b.payload_; c != 0) return c;
    return a.prefix_ <=> b.prefix_;
  }
  if (auto c = a.version_ <=> b.version_; c != 0) return c;
  if (auto c = a.payload_ <=> b.payload_; c != 0) return c;
  // Compares the texts because the enum order differs: Test comes before Regtest there, but "bcrt"
  // sorts before "tb".
  return a.hrp() <=> b.hrp();
}

}  // namespace platform::bitcoin
