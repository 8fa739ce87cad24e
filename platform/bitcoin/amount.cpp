/*
 * Does satoshi arithmetic that throws instead of wrapping, and turns decimal coin texts into
 * satoshis using integers only. Sums go through one checked addition, and the parser checks the
 * shape of a text completely before it computes a value. The error classes take their messages
 * from the two tables at the top, looked up by kind.
 */
#include "platform/bitcoin/amount.hpp"

#include "platform/error/texts.hpp"

namespace platform::bitcoin {
namespace {

constexpr platform::TextTable<AmountError::Kind, 2> kAmountTexts({
    {AmountError::Kind::Overflow, "Bitcoin amount overflow"},
    {AmountError::Kind::Underflow, "Bitcoin amount underflow"},
});

constexpr platform::TextTable<ParseAmountError::Kind, 5> kParseTexts({
    {ParseAmountError::Kind::Empty, "empty amount"},
    {ParseAmountError::Kind::TooLong, "amount text longer than 50 characters"},
    {ParseAmountError::Kind::InvalidCharacter, "invalid character in amount"},
    {ParseAmountError::Kind::TooPrecise, "more than 8 decimal places"},
    {ParseAmountError::Kind::TooBig, "amount too big"},
});

}  // namespace

AmountError::AmountError(Kind kind) : Error(kAmountTexts.format(kind)), kind_(kind) {}

AmountError AmountError::overflow() { return AmountError(Kind::Overflow); }
AmountError AmountError::underflow() { return AmountError(Kind::Underflow); }

Amount checked_add(Amount a, Amount b) {
  Amount out;
  // The builtin stores the wrapped result and returns true when the exact sum did not fit, so
  // `out` is used only after a false return.
  if (__builtin_add_overflow(a, b, &out)) throw AmountError::overflow();
  return out;
}

Amount checked_sub(Amount a, Amount b) {
  // Compared before subtracting, because unsigned subtraction wraps: 4 - 5 would give 2^64 - 1.
  if (b > a) throw AmountError::underflow();
  return a - b;
}

Amount checked_sum(std::span<const Amount> amounts) {
  // No amounts give 0. Amounts are never negative, so a partial sum overflows only if the full sum
  // does, whatever the order.
  Amount total = 0;
  for (Amount a : amounts) total = checked_add(total, a);
  return total;
}

ParseAmountError::ParseAmountError(Kind kind) : Error(kParseTexts.format(kind)), kind_(kind) {}

Amount parse_coin_amount(std::string_view text) {
  using Kind = ParseAmountError::Kind;
  if (text.empty()) throw ParseAmountError(Kind::Empty);
  if (text.size() > 50) throw ParseAmountError(Kind::TooLong);
  size_t point = text.find('.');
  // Without a point, substr(0, npos) takes the whole text. A second point stays in the fraction
  // and is refused there as a character.
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) throw ParseAmountError(Kind::InvalidCharacter);
  for (std::string_view part : {whole, fraction})
    for (char c : part)
      if (c < '0' || c > '9') throw ParseAmountError(Kind::InvalidCharacter);
  // Trailing zeros count as well, so "0.000000010" is refused although its value would be exact.
  if (fraction.size() > 8) throw ParseAmountError(Kind::TooPrecise);

  Amount sats = 0;
  auto push_digit = [&](char c) {
    if (__builtin_mul_overflow(sats, Amount{10}, &sats) ||
        __builtin_add_overflow(sats, static_cast<Amount>(c - '0'), &sats))
      throw ParseAmountError(Kind::TooBig);
  };
  for (char c : whole) push_digit(c);
  for (char c : fraction) push_digit(c);
  // Padding the fraction to eight digits scales the number to satoshis: "12.5" pushes 1, 2, 5 and
  // seven zeros, giving 1250000000.
  for (size_t i = fraction.size(); i < 8; ++i) push_digit('0');
  return sats;
}

}  // namespace platform::bitcoin
