/*
 * Collects leaf changes in an AccumulatorDiff, applies them to a Utreexo forest, and proves,
 * verifies, stores and prints that forest. In a diff, `slots_` keeps the recording order and
 * `index_` maps each leaf to its live slot; apply_diff takes the surviving entries and splits them
 * into the two lists the forest expects. Forest errors from updates, proofs and verification are
 * rethrown as error::Utreexo, so callers need not know the library's own type. The storage
 * functions frame the forest's bytes with a 64-bit length.
 */
#include "types/accumulator.hpp"

#include <string>

#include "platform/log/log.hpp"
#include "platform/utreexo/error.hpp"
#include "platform/utreexo/proof.hpp"
#include "types/error/utreexo.hpp"
#include "types/hashes.hpp"

namespace halvern_types {

namespace {

constexpr std::string_view kAccumulatorTarget = "halvern_types";

// "[a, b, c]" of the node hashes' debug texts.
template <class Range, class ToNodeHash>
std::string debug_list(const Range& range, ToNodeHash to_node_hash) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : range) {
    if (!first) out += ", ";
    first = false;
    out += to_node_hash(item).debug_string();
  }
  return out + "]";
}

std::string roots_text(const platform::utreexo::Forest& forest) {
  return debug_list(forest.roots(), [](const platform::utreexo::TaggedHash& t) { return NodeHash::from_tagged(t); });
}

std::string hashes_text(const std::vector<platform::utreexo::Hash>& hashes) {
  return debug_list(hashes, [](const platform::utreexo::Hash& h) { return NodeHash::some(h); });
}

std::vector<platform::utreexo::Hash> to_bytes(std::span<const NodeHash> leaves) {
  std::vector<platform::utreexo::Hash> out;
  out.reserve(leaves.size());
  for (const NodeHash& leaf : leaves) out.push_back(leaf.bytes());
  return out;
}

}  // namespace

size_t AccumulatorDiff::NodeHashHasher::operator()(const NodeHash& h) const noexcept {
  // Mixing in index() gives different hashes to leaves whose bytes agree but whose index()
  // differs.
  return hashes::detail::hash_bytes(h.bytes()) ^ h.index();
}

AccumulatorDiff AccumulatorDiff::with_capacity(size_t n) {
  AccumulatorDiff diff;
  diff.slots_.reserve(n);
  diff.index_.reserve(n);
  return diff;
}

void AccumulatorDiff::insert(const NodeHash& leaf) { record(leaf, true); }

void AccumulatorDiff::remove(const NodeHash& leaf) { record(leaf, false); }

void AccumulatorDiff::record(const NodeHash& leaf, bool insert) {
  auto it = index_.find(leaf);
  if (it == index_.end()) {
    // The size is read before the push, so it is the position the new slot is about to take.
    index_.emplace(leaf, slots_.size());
    slots_.push_back({{leaf, insert}, true});
    return;
  }
  Slot& slot = slots_[it->second];
  // Repeating a change keeps the entry at its first position.
  if (slot.entry.insert == insert) return;
  // The slot is marked dead, not erased, because erasing would shift the positions held in
  // `index_`. After insert A, insert B, remove A, only B is live; inserting A again opens a third
  // slot, so A now comes after B.
  slot.live = false;
  index_.erase(it);
}

std::vector<AccumulatorDiff::Entry> AccumulatorDiff::entries() const {
  std::vector<Entry> out;
  // `index_` holds exactly the live leaves, so its size is the number of entries returned.
  out.reserve(index_.size());
  for (const Slot& slot : slots_)
    if (slot.live) out.push_back(slot.entry);
  return out;
}

void Accumulator::apply_diff(const AccumulatorDiff& diff) {
  std::vector<platform::utreexo::Hash> insertions;
  std::vector<platform::utreexo::Hash> deletions;
  for (const AccumulatorDiff::Entry& entry : diff.entries())
    (entry.insert ? insertions : deletions).push_back(entry.leaf.bytes());
  // The level is tested first because the texts format every root and every changed leaf.
  if (platform::log::enabled(platform::log::Level::Trace, kAccumulatorTarget)) {
    platform::log::trace(kAccumulatorTarget, "Applying diff",
                         {{"leaves", forest_.num_leaves()},
                          {"roots", roots_text(forest_)},
                          {"insertions", hashes_text(insertions)},
                          {"deletions", hashes_text(deletions)}});
  }
  try {
    forest_.modify(insertions, deletions);
  } catch (const platform::utreexo::Error& e) {
    throw error::Utreexo(e.text());
  }
  if (platform::log::enabled(platform::log::Level::Debug, kAccumulatorTarget)) {
    platform::log::debug(kAccumulatorTarget, "Applied diff", {{"leaves", forest_.num_leaves()}, {"roots", roots_text(forest_)}});
  }
}

Proof Accumulator::prove(std::span<const NodeHash> leaves) const {
  platform::utreexo::Proof proof;
  try {
    proof = forest_.prove(to_bytes(leaves));
  } catch (const platform::utreexo::Error& e) {
    throw error::Utreexo(e.text());
  }
  Proof out;
  out.targets = std::move(proof.targets);
  out.hashes.reserve(proof.hashes.size());
  // The library's proof holds plain hashes; each is wrapped here and unwrapped with bytes() in
  // verify, so a proof passes between the two unchanged.
  for (const auto& h : proof.hashes) out.hashes.push_back(NodeHash::some(h));
  return out;
}

bool Accumulator::verify(const Proof& proof, std::span<const NodeHash> leaves) const {
  platform::utreexo::Proof inner;
  inner.targets = proof.targets;
  inner.hashes.reserve(proof.hashes.size());
  for (const NodeHash& h : proof.hashes) inner.hashes.push_back(h.bytes());
  try {
    return forest_.verify(inner, to_bytes(leaves));
  } catch (const platform::utreexo::Error& e) {
    throw error::Utreexo(e.text());
  }
}

std::vector<NodeHash> Accumulator::get_roots() const {
  std::vector<NodeHash> out;
  // from_tagged carries the tag over, so the root of an emptied tree stays Empty and does not turn
  // into an ordinary hash.
  for (const auto& root : forest_.roots()) out.push_back(NodeHash::from_tagged(root));
  return out;
}

size_t storage_size(const Accumulator& acc) noexcept { return 8 + acc.forest().stored_size(); }

void write_storage(std::span<uint8_t> out, const Accumulator& acc) {
  // The length comes from the span, not from the forest, so `out` must be exactly
  // storage_size(acc) bytes. For 24 bytes it is 16, written as 10 in hex and seven zero bytes, the
  // same prefix that encode_storage writes.
  const uint64_t length = out.size() - 8;
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
  acc.forest().write_stored(out.subspan(8));
}

std::string Accumulator::debug_string() const {
  std::string out = "Accumulator { leaves: " + std::to_string(num_leaves()) + ", roots: [";
  const std::vector<NodeHash> roots = get_roots();
  for (size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) out += ", ";
    out += roots[i].debug_string();
  }
  return out + "] }";
}

void decode_storage(platform::codec::Reader& r, Accumulator& out) {
  uint64_t length = r.le<uint64_t>();
  // Kept outside the try block, so a length that runs past the input surfaces as UnexpectedEnd and
  // not as a Custom error.
  platform::codec::ByteView bytes = r.bytes(length);
  // A reader of its own confines the forest to its declared length, so damaged counts cannot draw
  // in the bytes of whatever follows in `r`.
  platform::codec::Reader inner(bytes);
  try {
    out.forest() = platform::utreexo::Forest::read(inner, std::move(out.forest()));
    // The forest fills its length exactly, so one accumulator has one stored form.
    if (!inner.empty())
      throw platform::codec::DecodeError::custom(std::to_string(inner.remaining()) +
                                                 " bytes after the forest");
  } catch (const platform::codec::DecodeError& e) {
    // The list takes several characters for each stored byte, so it is built only when it will be
    // logged.
    if (platform::log::enabled(platform::log::Level::Debug, kAccumulatorTarget)) {
      std::string list = "[";
      for (size_t i = 0; i < bytes.size(); ++i) list += (i ? ", " : "") + std::to_string(bytes[i]);
      platform::log::debug(kAccumulatorTarget, "deserialize err: " + e.text() + "\n bytes: " + list + "]");
    }
    // Failures inside the byte string all become Custom, even when the inner reader ran out, so
    // callers can tell a damaged forest from input that was cut short.
    throw platform::codec::DecodeError::custom(e.text());
  }
}

}  // namespace halvern_types
