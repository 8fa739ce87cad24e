// Small texts and read-only fields that several of the window's views share: amounts in bitcoin,
// coin and ECX form, byte sizes, typed amounts, error chains, and the monospace selectable
// fields (`UiExt`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel_node::gui::util {

// "₿" and the amount in whole bitcoins with at most eight decimals, trailing zeros removed and
// no point for a whole amount: 0 → "₿0", 1 → "₿0.00000001", 150,000,000 → "₿1.5".
std::string show_btc_amount(std::uint64_t sats);

// The coin amount text: whole coins, then, unless the amount is whole, a point and exactly eight
// decimals; then " BTC": 150,000,000 → "1.50000000 BTC", 100,000,000 → "1 BTC".
std::string coin_amount_text(std::uint64_t sats);

// Whole coins with exactly eight decimals: 123456789 → "1.23456789", 5 → "0.00000005".
std::string ecx(std::uint64_t sats);

// A byte count: "n B" up to 1,023, "n/1024 KiB" up to 1,048,575, else "n/1048576 MiB", the
// quotient in its shortest decimal form (1,536 → "1.5 KiB").
std::string size_text(std::uint64_t bytes);

// The shortest decimal text of `value` that reads back as the same double (2.5, 1, 0.1).
std::string shortest_decimal(double value);

// The longest amount text a form accepts.
inline constexpr std::size_t kAmountFieldMax = 50;
// The longest address text a form accepts.
inline constexpr std::size_t kAddressFieldMax = 128;

// A form's amount field (at most kAmountFieldMax bytes, 80 wide or as wide as its hint) followed
// by its unit, "ECX".
void amount_field(std::string_view id, std::string& text, const char* hint);

// An amount field's text read as whole coins into sats (at most eight decimals, no sign, blank
// or unit); none when it does not parse.
std::optional<std::uint64_t> parse_amount(std::string_view text);

// `text` without the white space at both ends.
std::string_view trim(std::string_view text);

// The error's text followed by ": " and the text of each underlying cause.
std::string cause_chain(const std::exception& error);
std::string cause_chain(std::exception_ptr error);

// The read-only monospace fields of the window: the text can be selected and copied, not
// changed. Each returns whether the field is hovered (the toolkit's response).
struct UiExt {
  // A multi-line field four rows high, as wide as the region; the text is never clipped.
  static bool monospace_selectable_multiline(std::string text);
  // A single-line field; `clip`: text wider than the region is cut at its edge, else the field
  // grows to show it.
  static bool monospace_selectable_singleline(bool clip, std::string text);
};

}  // namespace quorvel_node::gui::util
