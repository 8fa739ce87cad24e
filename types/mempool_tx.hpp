// One transaction the mempool holds, as `list_mempool` reports it: its id, canonical size and
// canonical encoding beside the transaction itself (without authorizations). JSON only:
// {"txid", "size", "raw", "tx"}, also read from an array of the four values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "types/hashes.hpp"
#include "types/transaction.hpp"
#include "platform/record/record.hpp"

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types {

// One transaction the mempool holds.
struct MempoolTx {
  // Blake3 over the canonical encoding.
  hashes::Txid txid;
  // Canonical size in bytes.
  uint64_t size = 0;
  // The canonical encoding as lower-case hex (any text is read back).
  std::string raw;
  transaction::Transaction tx;

  static constexpr std::string_view kName = "MempoolTx";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid);
    v("size", self.size);
    v("raw", self.raw);
    v("tx", self.tx);
  }
  friend bool operator==(const MempoolTx&, const MempoolTx&) = default;
};

// OpenAPI: "MempoolTx", nesting "Txid", "Transaction" and what the transaction refers to.
schema::Component describe(std::type_identity<MempoolTx>);

}  // namespace halvern_types
