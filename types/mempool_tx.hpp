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

namespace halvern_types {

struct MempoolTx {
  hashes::Txid txid;
  uint64_t size = 0;
  // The canonical encoding as lower-case hex (any text is read back).
  std::string raw;
  transaction::Transaction tx;

  // Its OpenAPI schema is walked from the fields: "MempoolTx", nesting "Txid", "Transaction"
  // and what the transaction refers to.
  static constexpr std::string_view kName = "MempoolTx";
  static constexpr std::string_view kDoc = "One transaction the mempool holds";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid, platform::record::doc("Blake3 over the canonical encoding"));
    v("size", self.size, platform::record::doc("Canonical size in bytes"));
    v("raw", self.raw, platform::record::doc("Canonical encoding of the transaction, as hex"));
    v("tx", self.tx);
  }
  friend bool operator==(const MempoolTx&, const MempoolTx&) = default;
};

}  // namespace halvern_types
