/*
 * Converts log levels, account keys and network magic from option text, and works out the default
 * data directory. The two hex parsers refuse an odd number of characters, drop an optional prefix
 * and then decode pairs, an order the decoder depends on. Bad input is thrown as ValueError or,
 * for malformed hex, as HexError. The directory is resolved from the environment once and shared
 * from then on.
 */
#include "app/cli/values.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/bitcoin/hex.hpp"
#include "platform/codec/hex_digit.hpp"
#include "platform/error/texts.hpp"
#include "platform/log/filter.hpp"
#include "quorvel-core/entry.hpp"

namespace quorvel_node::cli {
namespace {

using platform::bitcoin::HexError;

constexpr platform::TextTable<ValueError::Kind, 3> kValuesTexts({
    {ValueError::Kind::LogLevel,
     R"(error parsing level: expected one of "error", "warn", "info", "debug", "trace", or a number 1-5)"},
    {ValueError::Kind::AccountKeyLength, "an account key is 32 bytes"},
    {ValueError::Kind::InvalidAccountKey, "not a valid account key"},
});

std::string_view drop_hex_prefix(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return text;
}

// Pairs of hex digits, first digit high; a bad digit is reported with its index in `digits`.
std::vector<std::uint8_t> decode_pairs(std::string_view digits) {
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 2);
  // `digits` must have an even length, which both callers ensure; otherwise digits[i + 1] would
  // read past the end.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = platform::codec::hex_digit_value(digits[i]);
    if (hi < 0) throw HexError::invalid_character(static_cast<std::uint8_t>(digits[i]), i);
    const int lo = platform::codec::hex_digit_value(digits[i + 1]);
    if (lo < 0) throw HexError::invalid_character(static_cast<std::uint8_t>(digits[i + 1]), i + 1);
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// An environment variable holding an absolute path, or nothing.
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

ValueError::ValueError(Kind kind) : Error(kValuesTexts.format(kind)), kind_(kind) {}

platform::log::Level parse_log_level(std::string_view text) {
  // The digit's value becomes the enum value, so "5" gives Level::Trace. Other texts, "0" and "6"
  // included, are left to parse_level.
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
    return static_cast<platform::log::Level>(text[0] - '0');
  }
  if (const auto level = platform::log::parse_level(text)) return *level;
  throw ValueError(ValueError::Kind::LogLevel);
}

AccountKey parse_account_key(std::string_view text) {
  // The prefix is two characters long, so counting it does not change whether the length is odd.
  if (text.size() % 2 != 0) throw HexError::odd_number_of_digits();
  const std::vector<std::uint8_t> bytes = decode_pairs(drop_hex_prefix(text));
  if (bytes.size() != 32) throw ValueError(ValueError::Kind::AccountKeyLength);
  AccountKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  // Block bonuses paid to bytes that are no key could never be cashed out.
  if (!quorvel_core::entry::is_valid_xonly(key)) throw ValueError(ValueError::Kind::InvalidAccountKey);
  return key;
}

NetworkMagic parse_network_magic(std::string_view text) {
  if (text.size() % 2 != 0) throw HexError::odd_number_of_digits();
  const std::string_view digits = drop_hex_prefix(text);
  // Guarantees the four bytes indexed below: `0a0b0c` has 6 digits and is refused before decoding.
  if (digits.size() != 8) throw HexError::invalid_string_length();
  const std::vector<std::uint8_t> bytes = decode_pairs(digits);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

const std::optional<std::filesystem::path>& default_data_dir() {
  static const std::optional<std::filesystem::path> dir = []() -> std::optional<std::filesystem::path> {
    // XDG_CONFIG_HOME=/cfg gives /cfg/quorvel. If it is unset, empty or relative, HOME=/home/u
    // gives /home/u/.config/quorvel.
    std::optional<std::filesystem::path> config = absolute_from_env("XDG_CONFIG_HOME");
    if (!config) {
      if (auto home = absolute_from_env("HOME")) config = *home / ".config";
    }
    if (!config) {
      platform::log::warn("quorvel_node::cli", "Failed to resolve default data dir");
      return std::nullopt;
    }
    return *config / "quorvel";
  }();
  return dir;
}

}  // namespace quorvel_node::cli
