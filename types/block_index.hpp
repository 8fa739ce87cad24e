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

#include "types/hashes.hpp"
#include "types/transaction/outpoint.hpp"
#include "types/transaction/output.hpp"
#include "platform/record/record.hpp"

namespace halvern_types::schema {
struct Component;
}  // namespace halvern_types::schema

namespace halvern_types {

// One transaction of a block, with the fields its body omits.
struct BlockIndexTx {
  hashes::Txid txid;
  // Canonical size in bytes.
  uint64_t size = 0;
  // The canonical encoding as lower-case hex (any text is read back).
  std::string raw;

  static constexpr std::string_view kName = "BlockIndexTx";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txid", self.txid);
    v("size", self.size);
    v("raw", self.raw);
  }
  friend bool operator==(const BlockIndexTx&, const BlockIndexTx&) = default;
};

// One output a mainchain deposit created.
struct BlockIndexDeposit {
  transaction::outpoint::OutPoint outpoint;
  transaction::output::Output output;

  static constexpr std::string_view kName = "BlockIndexDeposit";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("outpoint", self.outpoint);
    v("output", self.output);
  }
  friend bool operator==(const BlockIndexDeposit&, const BlockIndexDeposit&) = default;
};

// One output a withdrawal bundle removed, with the bundle that took it.
struct BlockIndexSpend {
  transaction::outpoint::OutPoint outpoint;
  hashes::M6id m6id;

  static constexpr std::string_view kName = "BlockIndexSpend";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("outpoint", self.outpoint);
    v("m6id", self.m6id);
  }
  friend bool operator==(const BlockIndexSpend&, const BlockIndexSpend&) = default;
};

// Everything about a block that its body does not carry.
struct BlockIndex {
  // Transactions in body order.
  std::vector<BlockIndexTx> txs;
  // Outputs that mainchain deposits created.
  std::vector<BlockIndexDeposit> deposits;
  // Outputs that a withdrawal bundle removed.
  std::vector<BlockIndexSpend> bundle_spends;

  static constexpr std::string_view kName = "BlockIndex";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("txs", self.txs);
    v("deposits", self.deposits);
    v("bundle_spends", self.bundle_spends);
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

// OpenAPI schemas, each with the components it refers to.
schema::Component describe(std::type_identity<BlockIndexTx>);
schema::Component describe(std::type_identity<BlockIndexDeposit>);
schema::Component describe(std::type_identity<BlockIndexSpend>);
schema::Component describe(std::type_identity<BlockIndex>);
// Its pairs as closed two-item arrays of inline schemas; no nested schemas.
schema::Component describe(std::type_identity<BlockIndexEvents>);

}  // namespace halvern_types
