/*
 * Gives node hashes their byte, text and accumulator forms and names the schema components of
 * hashes and proofs. The variant's index selects the form, so the order of alternatives in
 * NodeHash must match the numbers used here.
 */
#include "types/utreexo.hpp"

#include "types/schema.hpp"
#include "types/util/hexstr.hpp"

namespace halvern_types {

std::array<uint8_t, 32> NodeHash::bytes() const noexcept {
  // Yields null unless the hash is Some, and then the value-initialized array supplies the 32 zero
  // bytes.
  if (const auto* h = std::get_if<2>(this)) return *h;
  return {};
}

std::string NodeHash::display() const { return is_some() ? util::to_hex(bytes()) : "empty"; }

std::string NodeHash::debug_string() const { return index() == 1 ? "placeholder" : display(); }

platform::utreexo::TaggedHash NodeHash::to_tagged() const noexcept {
  using platform::utreexo::HashTag;
  switch (index()) {
    case 0:
      return {HashTag::Empty, {}};
    case 1:
      return {HashTag::Placeholder, {}};
    default:
      return platform::utreexo::TaggedHash::some(bytes());
  }
}

NodeHash NodeHash::from_tagged(const platform::utreexo::TaggedHash& tagged) {
  using platform::utreexo::HashTag;
  switch (tagged.tag) {
    case HashTag::Empty:
      return NodeHashEmpty{};
    case HashTag::Placeholder:
      return NodeHashPlaceholder{};
    case HashTag::Some:
      break;
  }
  // Reached through the break for Some; only this tag's bytes are carried over.
  return some(tagged.bytes);
}

schema::Component describe(std::type_identity<NodeHash>) {
  return schema::component<schema::UtreexoNodeHash>();
}

schema::Component describe(std::type_identity<Proof>) {
  return schema::component<schema::UtreexoProof>();
}

}  // namespace halvern_types
