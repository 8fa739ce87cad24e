/*
 * Renders a move as JSON and holds the checks and small sums made before a move is signed. Each
 * refusal function returns the text to report, or none when the move passes, and looks only at its
 * arguments, so the caller decides the order. Sums that could pass the integer range are widened
 * or clamped, since a wrapped value would turn a check around.
 */
#include "app/play/move.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace quorvel_node::play {

std::string to_json(const Move& move) {
  // Every value is a number or a hex or Base58 text: nothing needs escaping.
  std::string out = "{";
  auto member = [&](std::string_view name, const std::string& value) {
    // A size above 1 means a member already follows the opening brace, so the first one written
    // gets no comma whichever it is.
    if (out.size() > 1) out += ',';
    out += fmt::format(R"("{}":{})", name, value);
  };
  auto text = [](const std::string& value) { return '"' + value + '"'; };
  if (move.txid) member("txid", text(move.txid->to_string()));
  if (move.entry) member("entry", text(*move.entry));
  member("round", std::to_string(move.round));
  member("nonce", std::to_string(move.nonce));
  member("expires", std::to_string(move.expires));
  if (move.keys) member("keys", std::to_string(*move.keys));
  if (move.max_price_sats) member("max_price_sats", std::to_string(*move.max_price_sats));
  if (move.amount_sats) member("amount_sats", std::to_string(*move.amount_sats));
  if (move.dest) member("dest", text(move.dest->as_base58()));
  return out + '}';
}

uint32_t expiry(uint32_t clock, uint32_t steps) {
  // The comparison subtracts from the maximum because clock + steps could itself wrap.
  return clock > std::numeric_limits<uint32_t>::max() - steps ? std::numeric_limits<uint32_t>::max() : clock + steps;
}

uint64_t next_nonce(uint64_t last, const std::optional<AccountView>& account) {
  // With last = 5, an applied nonce of 9 gives 10 and one of 3 gives 6.
  return (account ? std::max(last, account->nonce) : last) + 1;
}

std::optional<std::string> refuse_buy_keys(uint16_t keys) {
  if (keys >= 1 && keys <= kMaxBuyKeys) return std::nullopt;
  return "a buy is for 1 to 1000 keys";
}

std::optional<std::string> refuse_not_open(uint32_t main_height, uint32_t start_height) {
  // Widened first, so a tip of 2^32 - 1 does not wrap to 0 and look unopened.
  if (uint64_t{main_height} + 1 >= start_height) return std::nullopt;
  return fmt::format("the game opens at L1 block {}; the tip is {}", start_height, main_height);
}

std::optional<std::string> refuse_price(uint64_t price, uint64_t limit) {
  if (price <= limit) return std::nullopt;
  return fmt::format("the price is {} sats per key, above the limit of {}", price, limit);
}

std::optional<std::string> refuse_buy_balance(uint64_t balance, uint16_t keys, uint64_t price) {
  // Up to 16 + 64 bits are needed, so the product is formed in 128 bits and then clamped.
  const unsigned __int128 product = static_cast<unsigned __int128>(keys) * price;
  const uint64_t cost = product > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                                        : static_cast<uint64_t>(product);
  if (balance >= cost) return std::nullopt;
  return fmt::format("the game account holds {} sats; {} keys cost {} at the current price", balance, keys, cost);
}

std::optional<std::string> refuse_cashout_balance(uint64_t balance, uint64_t amount) {
  // An amount of 0 passes the second test with any balance, so an empty account needs the first.
  if (balance != 0 && balance >= amount) return std::nullopt;
  return fmt::format("the game account holds {} sats", balance);
}

}  // namespace quorvel_node::play
