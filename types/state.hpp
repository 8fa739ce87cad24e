// What the node knows about the contents of a withdrawal bundle.
//
// Storage: the variant index as u32, then for Known the bundle, for UnknownConfirmed the map
// (u64 count, each outpoint and output). JSON: {"Known": <bundle>}, "Unknown", or
// {"UnknownConfirmed": {"spend_utxos": [[outpoint, output], ...]}}; an outpoint has no form as
// a JSON member name, so the map is written as the list of pairs bundles use, and reading also
// takes the empty map written as {}.
#pragma once

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/record/record.hpp"
#include "types/withdrawal_bundle.hpp"

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types::state {

// Withdrawal bundle is known.
struct Known {
  WithdrawalBundle bundle;

  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("bundle", self.bundle);
  }
  friend bool operator==(const Known&, const Known&) = default;
};

// Withdrawal bundle is unknown but unconfirmed / failed.
struct Unknown : platform::record::Unit {};

// The JSON form of UnknownConfirmed's map: [outpoint, output] pairs; {} also reads as empty.
struct SpendUtxosPairsOrEmptyMap {
  static void encode_json(nlohmann::ordered_json& out, const SpendUtxos& map);
  static void decode_json(platform::json::Reader& r, SpendUtxos& out);
};

// If an unknown withdrawal bundle is confirmed, ALL UTXOs are considered spent.
struct UnknownConfirmed {
  SpendUtxos spend_utxos;

  static constexpr std::string_view kName = "UnknownConfirmed";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("spend_utxos", self.spend_utxos, SpendUtxosPairsOrEmptyMap{});
  }
  friend bool operator==(const UnknownConfirmed&, const UnknownConfirmed&) = default;
};

// Information we have regarding a withdrawal bundle.
struct WithdrawalBundleInfo : std::variant<Known, Unknown, UnknownConfirmed> {
  using variant::variant;
  static constexpr std::string_view kName = "WithdrawalBundleInfo";
  static constexpr std::array<std::string_view, 3> kVariants = {"Known", "Unknown",
                                                                "UnknownConfirmed"};
};

// OpenAPI: "WithdrawalBundleInfo", one of the three variants; UnknownConfirmed's map as the
// list of [outpoint, output] pairs it is written as.
schema::Component describe(std::type_identity<WithdrawalBundleInfo>);

}  // namespace halvern_types::state
