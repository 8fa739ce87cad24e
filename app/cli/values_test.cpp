/*
 * Tables of texts run through the three parsers, with each result compared against the exact value
 * or message. The key and magic tests share outcome(), which turns a parsed value or a failure
 * into one string, so good and bad inputs sit in the same table. The level test compares enum
 * values directly. The default directory is cached after its first use, so its cases set the
 * environment and ask for it in separate child processes.
 */
#include "app/cli/values.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bitcoin/hex.hpp"

namespace quorvel_node::cli {
namespace {

using platform::log::Level;

// The generator's x coordinate: a valid x-only key.
constexpr std::string_view kPubKeyHex = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// The value's hex text, or "error: " and the failure's text.
template <class F>
std::string outcome(F parse, std::string_view text) {
  // Catching the common base covers both ValueError and HexError; an exception outside that base
  // escapes and fails the test.
  try {
    return platform::bitcoin::hex_encode(parse(text));
  } catch (const platform::Error& e) {
    return "error: " + e.text();
  }
}

// The faults are told apart by digit count: 62 digits make 31 bytes and give the length error,
// while 63 digits cannot form bytes and give the odd count error. Positions in messages are
// counted after the prefix: the 'g' at index 6 of the whole text is reported at position 4. The 64
// 'f' digits pass both the digit and the length checks, so only the key check can refuse them.
TEST(Values, AccountKey) {
  const std::string key(kPubKeyHex);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {key, key},
      {"0x" + key, key},
      {"0X79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798", key},
      {key.substr(0, 62), "error: an account key is 32 bytes"},
      {key + "00", "error: an account key is 32 bytes"},
      {"", "error: an account key is 32 bytes"},
      {key.substr(0, 63), "error: odd number of digits"},
      {"0x" + key.substr(0, 63), "error: odd number of digits"},
      {"0x" + key.substr(0, 4) + "g" + key.substr(5), "error: invalid character 'g' at position 4"},
      {key.substr(0, 63) + "G", "error: invalid character 'G' at position 63"},
      // 32 bytes that are no point's x coordinate (above the field size).
      {std::string(64, 'f'), "error: not a valid account key"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(parse_account_key, text), expected) << text;
}

TEST(Values, NetworkMagic) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0a0b0c0d", "0a0b0c0d"},
      {"0x0a0b0c0d", "0a0b0c0d"},
      {"0A0B0C0D", "0a0b0c0d"},
      {"0a0b0c", "error: invalid string length"},
      {"0a0b0c0d0e", "error: invalid string length"},
      {"0a0b0c0", "error: odd number of digits"},
      {"0a0b0c0z", "error: invalid character 'z' at position 7"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(parse_network_magic, text), expected) << text;
}

TEST(Values, LogLevel) {
  const std::vector<std::pair<std::string, Level>> good = {
      {"5", Level::Trace}, {"1", Level::Error}, {"Warn", Level::Warn}, {"INFO", Level::Info}, {"debug", Level::Debug},
  };
  for (const auto& [text, level] : good) EXPECT_EQ(parse_log_level(text), level) << text;
  // Neighbours of the accepted range, a longer word that starts with a level name, and a leading
  // space: names must match whole and the text is not trimmed.
  for (const std::string text : {"6", "0", "", "warning", " info"}) {
    try {
      parse_log_level(text);
      // Reached only when the parser returns instead of throwing.
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(), R"(error parsing level: expected one of "error", "warn", "info", "debug", "trace", or a number 1-5)");
    }
  }
}

// The default data directory is computed once per process, so each case runs in a child.
TEST(ValuesDeathTest, DefaultDataDir) {
  // In this style the child starts the test program afresh and runs only up to its own
  // EXPECT_EXIT, so no directory computed earlier in the parent can leak into a case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment must be set before the first call to default_data_dir(), which keeps its
  // result. The comparison is handed back as the exit code, 0 for a match, because the parent
  // cannot see the child's values.
  const auto check = [](const char* xdg, const char* home, std::optional<std::string> expected) {
    if (xdg) setenv("XDG_CONFIG_HOME", xdg, 1); else unsetenv("XDG_CONFIG_HOME");
    if (home) setenv("HOME", home, 1); else unsetenv("HOME");
    std::exit(default_data_dir() == expected ? 0 : 1);
  };
  EXPECT_EXIT(check("/x", "/h", "/x/quorvel"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(check(nullptr, "/h", "/h/.config/quorvel"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(check("relative", "/h", "/h/.config/quorvel"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(check(nullptr, nullptr, std::nullopt), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(check("", "", std::nullopt), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel_node::cli
