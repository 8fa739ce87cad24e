/*
 * Turns outpoints into "txid:vout" text and back. Parsing splits at the first colon, hands the
 * left part to Txid::parse and reads the right part digit by digit, so that an accepted index has
 * exactly one spelling.
 */
#include "platform/bitcoin/outpoint.hpp"

#include <exception>

#include "platform/error/texts.hpp"

namespace platform::bitcoin {
namespace {

constexpr platform::TextTable<ParseOutPointError::Kind, 3> kOutpointTexts({
    {ParseOutPointError::Kind::MissingColon, "outpoint text without ':'"},
    {ParseOutPointError::Kind::Txid, "invalid outpoint txid"},
    {ParseOutPointError::Kind::Vout, "invalid outpoint vout"},
});

}  // namespace

ParseOutPointError::ParseOutPointError(Kind kind) : Error(kOutpointTexts.format(kind)), kind_(kind) {}

std::string OutPoint::to_string() const { return txid.to_string() + ":" + std::to_string(vout); }

OutPoint OutPoint::parse(std::string_view text) {
  using Kind = ParseOutPointError::Kind;
  // A second colon stays in the index part and fails there as a non-digit.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) throw ParseOutPointError(Kind::MissingColon);
  OutPoint out;
  try {
    out.txid = Txid::parse(text.substr(0, colon));
  } catch (const ParseHashError&) {
    std::throw_with_nested(ParseOutPointError(Kind::Txid));
  }
  std::string_view digits = text.substr(colon + 1);
  const ParseOutPointError bad_vout(Kind::Vout);
  // Ten digits are enough for 4294967295, and the cap keeps the 64-bit sum from overflowing: it
  // reaches 9999999999 at most, which the range check below refuses. A lone "0" passes, "01" does
  // not.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) throw bad_vout;
  uint64_t vout = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw bad_vout;
    vout = vout * 10 + static_cast<uint64_t>(c - '0');
  }
  if (vout > 0xffffffff) throw bad_vout;
  out.vout = static_cast<uint32_t>(vout);
  return out;
}

}  // namespace platform::bitcoin
