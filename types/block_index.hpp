// What the two-way peg did at a sidechain block, which its body does not carry: the outputs
// mainchain deposits created and the outputs withdrawal bundles removed.
//
// `BlockIndexEvents` is what the chain state stores per height (storage: the deposit pairs
// with a u64 count, each outpoint then output; the bundle-spend pairs with a u64 count, each
// outpoint then M6id). `BlockIndex` and its items are the JSON-RPC report on one block (JSON
// objects in field order, also read from arrays of the field values); they have no binary form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/record/record.hpp"
#include "types/hashes.hpp"
#include "types/transaction/outpoint.hpp"
#include "types/transaction/output.hpp"

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types {

struct BlockIndexTx {
  hashes::Txid txid;
  uint64_t size = 0;
  // The canonical encoding as lower-case hex (any text is read back).
  std::string raw;

  static constexpr std::string_view kName = "BlockIndexTx";
  static constexpr std::string_view kDoc =
      "One transaction of a block, with the fields its body omits";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid);
    v("size", self.size, platform::record::doc("Canonical size in bytes"));
    v("raw", self.raw, platform::record::doc("Canonical encoding of the transaction, as hex"));
  }
  friend bool operator==(const BlockIndexTx&, const BlockIndexTx&) = default;
};

struct BlockIndexDeposit {
  transaction::outpoint::OutPoint outpoint;
  transaction::output::Output output;

  static constexpr std::string_view kName = "BlockIndexDeposit";
  static constexpr std::string_view kDoc = "One output a mainchain deposit created";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("outpoint", self.outpoint);
    v("output", self.output);
  }
  friend bool operator==(const BlockIndexDeposit&, const BlockIndexDeposit&) = default;
};

struct BlockIndexSpend {
  transaction::outpoint::OutPoint outpoint;
  hashes::M6id m6id;

  static constexpr std::string_view kName = "BlockIndexSpend";
  static constexpr std::string_view kDoc =
      "One output a withdrawal bundle removed, with the bundle that took it";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("outpoint", self.outpoint);
    v("m6id", self.m6id);
  }
  friend bool operator==(const BlockIndexSpend&, const BlockIndexSpend&) = default;
};

struct BlockIndex {
  std::vector<BlockIndexTx> txs;
  std::vector<BlockIndexDeposit> deposits;
  std::vector<BlockIndexSpend> bundle_spends;

  static constexpr std::string_view kName = "BlockIndex";
  static constexpr std::string_view kDoc = "Everything about a block that its body does not carry";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txs", self.txs, platform::record::doc("Transactions in body order"));
    v("deposits", self.deposits, platform::record::doc("Outputs that mainchain deposits created"));
    v("bundle_spends", self.bundle_spends,
      platform::record::doc("Outputs that a withdrawal bundle removed"));
  }
  friend bool operator==(const BlockIndex&, const BlockIndex&) = default;
};

// Coin movements that a block body does not carry: a mainchain deposit, and
// the outputs a withdrawal bundle removed.
struct BlockIndexEvents {
  // Outputs that mainchain deposits created, in the order they were recorded.
  std::vector<std::pair<transaction::outpoint::OutPoint, transaction::output::Output>> deposits;
  // Outputs that a withdrawal bundle removed, with the bundle that took them.
  std::vector<std::pair<transaction::outpoint::OutPoint, hashes::M6id>> bundle_spends;

  static constexpr std::string_view kName = "BlockIndexEvents";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("deposits", self.deposits);
    v("bundle_spends", self.bundle_spends);
  }
  friend bool operator==(const BlockIndexEvents&, const BlockIndexEvents&) = default;
};

// The OpenAPI schemas of the others are walked from their fields. This one is deliberately
// special: its pairs are closed two-item arrays of inline schemas, with no nested schemas.
schema::Component describe(std::type_identity<BlockIndexEvents>);

}  // namespace halvern_types
