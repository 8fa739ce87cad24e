// The result records of the node group that the API defines for itself.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/codec/codec.hpp"
#include "platform/record/record.hpp"
#include "types/hashes.hpp"
#include "types/schema.hpp"
#include "types/state.hpp"
#include "types/transaction.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_app_rpc_api::node {

// A transaction with its canonical encoding (without the Utreexo proof).
//
// JSON: the transaction's own members ("inputs", "proof", "outputs") at the top level, then
// "canonical_bytes" as "0x" and two lower-case hex digits per byte; object form only.
struct TransactionVerbose {
  halvern_types::transaction::Transaction transaction;
  platform::codec::Bytes canonical_bytes;

  static constexpr std::string_view kName = "TransactionVerbose";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("transaction", self.transaction);
    v("canonical_bytes", self.canonical_bytes);
  }
  friend bool operator==(const TransactionVerbose&, const TransactionVerbose&) = default;

  // `transaction` with its canonical encoding. Throws platform::codec::EncodeError.
  static TransactionVerbose of(halvern_types::transaction::Transaction transaction);
};

void encode_json(nlohmann::ordered_json& out, const TransactionVerbose& value);
// "canonical_bytes" is read where it stands (duplicate, type and hex errors at once); the other
// members are kept and handed to the transaction's reader after the closing brace, so their
// errors, duplicates and missing members show only then.
void decode_json(platform::json::Reader& r, TransactionVerbose& out);
// OpenAPI: {"allOf": [<"Transaction">, {canonical_bytes}]}.
halvern_types::schema::Component describe(std::type_identity<TransactionVerbose>);

struct GetTransactionResponse {
  halvern_types::transaction::Transaction tx;
  std::optional<halvern_types::hashes::BlockHash> block_hash;

  static constexpr std::string_view kName = "GetTransactionResponse";
  static constexpr bool kApiRecord = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("tx", self.tx);
    v("block_hash", self.block_hash, platform::record::doc("Block hash, if in the active chain"));
  }
  friend bool operator==(const GetTransactionResponse&, const GetTransactionResponse&) = default;
};

struct GetWithdrawalBundleResponse {
  halvern_types::state::WithdrawalBundleInfo info;
  halvern_types::WithdrawalBundleStatus status{};

  static constexpr std::string_view kName = "GetWithdrawalBundleResponse";
  static constexpr bool kApiRecord = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("info", self.info);
    v("status", self.status);
  }
  friend bool operator==(const GetWithdrawalBundleResponse&,
                         const GetWithdrawalBundleResponse&) = default;
};

}  // namespace halvern_app_rpc_api::node
