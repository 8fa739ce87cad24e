// Which game this process plays and where it reads L1 blocks from: one configuration, set once
// at start-up and read without locks afterwards. The game is off until it is set; every
// function here then has a neutral answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bitcoin/hashes.hpp"
#include "quorvel-core/entry.hpp"
#include "quorvel-core/fork.hpp"
#include "quorvel-core/game/game.hpp"

namespace halvern::game {

// The anchor block's hash as an L1 node prints it (eCash mainnet block 982,723).
inline constexpr std::string_view kDefaultAnchorText =
    "0000000000000000019340956c9c00140207ee2ad5c683894a51bbe072bbbf33";

struct Config {
  // The first L1 block of the game.
  uint32_t start_height = 984'960;
  // The L1 block that mined the slot proposal, in internal byte order.
  platform::bitcoin::BlockHash anchor = platform::bitcoin::BlockHash::parse(kDefaultAnchorText);
  // The L1 node's JSON-RPC URL.
  std::string l1_rpc_url = "http://127.0.0.1:8332";
  // When present, L1 blocks are read from this Esplora server instead of the L1 node.
  std::optional<std::string> l1_esplora_url;
  // The L1 node's cookie file, read at every request.
  std::optional<std::filesystem::path> l1_rpc_cookie;
  // "user:password" for the L1 node when there is no cookie file.
  std::optional<std::string> l1_rpc_userpass;
  // The account credited with the block bonuses of blocks this node produces.
  quorvel_core::entry::XOnlyKey producer_key{};
  // The L1 height from which the fork rules (price steps and coin deposits) apply.
  std::optional<uint32_t> fork_height;
  // Test networks only: a separate activation height of coin deposits.
  std::optional<uint32_t> coin_deposits_height;

  bool operator==(const Config&) const = default;
};

// Stores `config` for the rest of the process when none is stored yet and returns nothing.
// When one is stored already (or being stored by another thread: this waits for it), the stored
// one stays and `config` is handed back.
[[nodiscard]] std::optional<Config> set_config(Config config);

// The stored configuration; nullptr while the game is off.
const Config* config() noexcept;

// The fork rules in force: activation at the configured fork height (none while the game is off)
// and the fixed step values.
quorvel_core::fork::Fork fork() noexcept;

// The game before its first L1 block: default parameters, the configured anchor and slot 88, the
// configured start height. Nothing while the game is off.
std::optional<quorvel_core::game::Game> initial();

}  // namespace halvern::game
