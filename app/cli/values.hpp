// The value syntaxes of the node's own options that no shared parser covers: log levels, the
// block producer's account key, network magic bytes, and the default data directory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::cli {

// A value one of the parsers below refuses; hex digit faults come as platform::bitcoin::HexError.
class ValueError : public platform::Error {
 public:
  enum class Kind {
    LogLevel,            // not a level name or a number 1-5
    AccountKeyLength,    // not 32 bytes
    InvalidAccountKey,   // 32 bytes that are no BIP340 x-only key
  };

  explicit ValueError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

using AccountKey = std::array<std::uint8_t, 32>;
using NetworkMagic = std::array<std::uint8_t, 4>;

// A level name in any letter case, or 1 (ERROR) to 5 (TRACE). Throws ValueError (LogLevel).
platform::log::Level parse_log_level(std::string_view text);

// 64 hex digits of either case after an optional 0x/0X prefix, in the order written, forming a
// valid x-only key. Throws platform::bitcoin::HexError (odd count, bad digit) or ValueError
// (AccountKeyLength, InvalidAccountKey).
AccountKey parse_account_key(std::string_view text);

// 8 hex digits after an optional 0x/0X prefix, in the order written. Throws
// platform::bitcoin::HexError (odd count, another count, bad digit).
NetworkMagic parse_network_magic(std::string_view text);

// The user's configuration directory joined with "quorvel": $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config when $HOME is an absolute path; nothing otherwise (logged at
// WARN, "Failed to resolve default data dir"). Computed on first use, the same value afterwards.
const std::optional<std::filesystem::path>& default_data_dir();

}  // namespace quorvel_node::cli
