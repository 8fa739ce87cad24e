// What an output carries besides its address: a plain amount, a withdrawal to a mainchain
// address, or a deposit into a game account.
//
// Encodings: canonical = 1-byte tag, then the fields (the mainchain address as its output
// script, so its network does not enter hashes); storage = 32-bit variant index, then the
// fields (the mainchain address as its text); JSON = {"Value": n}, {"Withdrawal": {"value",
// "main_fee", "main_address"}} or {"GameDeposit": {"value", "account"}}, with the reader's
// messages naming the representation "DefaultRepr". The OpenAPI schema names the amounts
// "value_sats" and "main_fee_sats" instead.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/amount.hpp"
#include "types/util/bitcoin_address.hpp"
#include "platform/record/record.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::transaction::output::content {

using Amount = platform::bitcoin::Amount;
using AccountKey = std::array<uint8_t, 32>;

// The adapter of a game account key: 64 lower-case hex digits in JSON (reading takes exactly 64
// hex digits of either case, nothing else: "a game account is 64 hex digits"); raw bytes in
// the binary encodings.
struct AccountCodec {
  static void encode_json(nlohmann::ordered_json& out, const AccountKey& account);
  static void decode_json(platform::json::Reader& r, AccountKey& out);
};

// `value` sats paid out to `main_address` on the mainchain, offering `main_fee` sats as fee.
struct Withdrawal {
  Amount value = 0;
  Amount main_fee = 0;
  platform::bitcoin::Address main_address = util::BitcoinAddress::placeholder();

  static constexpr std::string_view kName = "Withdrawal";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("value", self.value);
    v("main_fee", self.main_fee);
    v("main_address", self.main_address, util::BitcoinAddress{});
  }
  friend bool operator==(const Withdrawal&, const Withdrawal&) = default;
};

// `value` sats credited to the game account `account`.
struct GameDeposit {
  Amount value = 0;
  AccountKey account{};

  static constexpr std::string_view kName = "GameDeposit";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("value", self.value);
    v("account", self.account, AccountCodec{});
  }
  friend bool operator==(const GameDeposit&, const GameDeposit&) = default;
};

// Value (a plain amount), Withdrawal or GameDeposit.
struct Content : std::variant<Amount, Withdrawal, GameDeposit> {
  using variant::variant;
  static constexpr std::string_view kName = "DefaultRepr";
  static constexpr std::array<std::string_view, 3> kVariants = {"Value", "Withdrawal",
                                                                "GameDeposit"};

  bool is_game_deposit() const noexcept { return index() == 2; }
  // "Value(5000 SAT)", "Withdrawal { value: 1 SAT, main_fee: 2 SAT, main_address: ... }",
  // "GameDeposit { value: 1 SAT, account: [0, 1, ...] }".
  std::string debug_string() const;
};

// The amount a content adds to value sums: the amount of Value and GameDeposit; a withdrawal's
// value plus its mainchain fee, saturating at 2^64 - 1.
Amount get_value(const Content& content) noexcept;

// OpenAPI: "OutputContent", one of the three variant objects, with the amounts named
// "value_sats" and "main_fee_sats".
schema::Component describe(std::type_identity<Content>);

}  // namespace halvern_types::transaction::output::content
