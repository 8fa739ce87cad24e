// The wallet's records on the JSON-RPC interface: its balance, and the destinations of a
// transfer to several addresses. JSON only.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <type_traits>

#include "types/address.hpp"
#include "platform/record/record.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types::wallet {

// {"total_sats", "available_sats"}, also read from an array of the two values.
struct Balance {
  // Everything the wallet owns, withdrawals counted with their mainchain fee.
  uint64_t total_sats = 0;
  // The part of the total the wallet can spend: the same sum without withdrawal outputs.
  uint64_t available_sats = 0;

  static constexpr std::string_view kName = "Balance";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("total_sats", self.total_sats);
    v("available_sats", self.available_sats);
  }
  friend bool operator==(const Balance&, const Balance&) = default;
};

// OpenAPI: "Balance", two unsigned 64-bit amounts, no description.
schema::Component describe(std::type_identity<Balance>);

// Destinations of a transfer. Each address takes a value in sats.
// A repeated address is an error.
//
// JSON: an object whose member names are the addresses' texts, in ascending order of the
// address bytes (not of the texts), and whose values are the sats.
class TransferDests {
 public:
  using Map = std::map<address::Address, uint64_t>;

  TransferDests() = default;
  explicit TransferDests(Map dests) : dests_(std::move(dests)) {}

  const Map& dests() const noexcept { return dests_; }
  Map::const_iterator begin() const noexcept { return dests_.begin(); }
  Map::const_iterator end() const noexcept { return dests_.end(); }

  friend bool operator==(const TransferDests&, const TransferDests&) = default;

 private:
  Map dests_;
};

void encode_json(nlohmann::ordered_json& out, const TransferDests& value);
// Takes only an object (else the invalid-type error expecting "a map"); a member name that is
// no address fails with the address parse error's text, a repeated address with "invalid
// entry: found duplicate key". Nothing is kept from a failed read.
void decode_json(platform::json::Reader& r, TransferDests& out);

// OpenAPI: "TransferDests", an object of address names and unsigned 64-bit values.
schema::Component describe(std::type_identity<TransferDests>);

}  // namespace halvern_types::wallet
