// Outputs (an address and the content it may spend), an outpoint together with the record it
// points at (`Pointed`, `PointedOutputRef`), and the leaf hash of an unspent output.
//
// Encodings of `Output`: canonical = 20 address bytes, then the content's canonical encoding;
// storage = 20 address bytes, then the content's storage encoding; JSON = {"address",
// "content"}. `Pointed`: canonical = outpoint (37 bytes) then the output; JSON = {"outpoint",
// "output"}; no storage encoding.
#pragma once

#include <string>
#include <type_traits>

#include "types/address.hpp"
#include "types/hashes.hpp"
#include "types/transaction/outpoint.hpp"
#include "types/transaction/output/content.hpp"
#include "platform/record/record.hpp"
#include "types/utreexo.hpp"

namespace halvern_types::schema {
struct Component;
class Schema;
}  // namespace halvern_types::schema

namespace halvern_types::transaction::output {

using content::Amount;
using content::Content;

struct Output {
  address::Address address;
  Content content;

  static constexpr std::string_view kName = "Output";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("address", self.address);
    v("content", self.content);
  }
  friend bool operator==(const Output&, const Output&) = default;

  // "Output { address: <base58>, content: <content debug> }".
  std::string debug_string() const;
};

// An outpoint together with the record that lives there: an `Output`, or a spent output.
template <class T = Output>
struct Pointed {
  outpoint::OutPoint outpoint;
  T output;

  static constexpr std::string_view kName = "Pointed";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("outpoint", self.outpoint);
    v("output", self.output);
  }
  friend bool operator==(const Pointed&, const Pointed&) = default;
};

// An outpoint and an output owned elsewhere; both must outlive it. Its canonical encoding is
// that of the `Pointed` with the same outpoint and output.
struct PointedOutputRef {
  const outpoint::OutPoint& outpoint;
  const Output& output;
};

template <platform::codec::ByteSink S>
void encode_canonical(platform::codec::Writer<S>& w, const PointedOutputRef& p) {
  platform::record::write_canonical(w, p.outpoint);
  platform::record::write_canonical(w, p.output);
}

// The accumulator leaf of an unspent output: the hash of the outpoint's canonical encoding
// followed by the output's (37 + 20 + content bytes), through a fresh hasher.
hashes::Hash leaf_hash(const PointedOutputRef& pointed);
inline hashes::Hash leaf_hash(const Pointed<Output>& pointed) {
  return leaf_hash(PointedOutputRef{pointed.outpoint, pointed.output});
}
// The accumulator node of an unspent output: Some of its leaf hash.
inline NodeHash node_hash(const PointedOutputRef& pointed) {
  return NodeHash::some(leaf_hash(pointed));
}
inline NodeHash node_hash(const Pointed<Output>& pointed) {
  return NodeHash::some(leaf_hash(pointed));
}
// The accumulator node of `output` at `point`.
inline NodeHash node_hash(const outpoint::OutPoint& point, const Output& output) {
  return node_hash(PointedOutputRef{point, output});
}
// The schema of a pointed record (not registered): {"outpoint": OutPoint, "output": `output`}.
schema::Schema pointed_schema(schema::Schema output);

}  // namespace halvern_types::transaction::output

namespace halvern_types::transaction {

// The amount an output adds to value sums (see content::get_value): a withdrawal counts its
// value plus its mainchain fee, saturating at 2^64 - 1.
inline output::Amount get_value(const output::Output& output) noexcept {
  return output::content::get_value(output.content);
}

}  // namespace halvern_types::transaction
