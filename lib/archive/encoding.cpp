/*
 * Converts the archive's mainchain values to and from bytes. Single values are laid out directly
 * in a fixed 40-byte array; collections go through `build`, which hands a writer to the caller's
 * lambda. Every decoder puts a `Reader` over the bytes and consumes them in the order the encoder
 * wrote them.
 */
#include "lib/archive/encoding.hpp"

#include <algorithm>

#include "types/util/mainchain_hash.hpp"

namespace halvern::archive::encoding {

namespace {

using platform::codec::Reader;
using platform::codec::VectorSink;
using platform::codec::Writer;
using types::proto::mainchain::WorkCodec;
using MainchainHashAdapter = halvern_types::util::MainchainHash;

template <class F>
Bytes build(F&& write) {
  Bytes out;
  VectorSink sink(out);
  Writer w(sink);
  write(w);
  return out;
}

// Takes one hash off the front and leaves the reader at what follows, so repeated calls walk
// through a collection.
MainBlockHash read_hash(Reader& r) {
  MainBlockHash out;
  MainchainHashAdapter::decode_storage(r, out);
  return out;
}

}  // namespace

std::array<uint8_t, 40> MainHash::encode(const MainBlockHash& hash) {
  // Only byte 0 is set to 32 and the rest are zero, which makes the little-endian u64 length; the
  // hash then fills offsets 8 to 39.
  std::array<uint8_t, 40> out{32};
  std::copy(hash.bytes().begin(), hash.bytes().end(), out.begin() + 8);
  return out;
}

MainBlockHash MainHash::decode(ByteView bytes) {
  Reader r(bytes);
  return read_hash(r);
}

std::array<uint8_t, 40> WorkValue::encode(const Work& work) {
  std::array<uint8_t, 40> out{32};
  const auto bytes = types::proto::mainchain::work_to_be_bytes(work);
  std::copy(bytes.begin(), bytes.end(), out.begin() + 8);
  return out;
}

Work WorkValue::decode(ByteView bytes) {
  Reader r(bytes);
  Work out;
  WorkCodec::decode_storage(r, out);
  return out;
}

Bytes MainHashList::encode(const std::vector<MainBlockHash>& list) {
  return build([&](auto& w) {
    w.template le<uint64_t>(list.size());
    for (const auto& hash : list) MainchainHashAdapter::encode_storage(w, hash);
  });
}

std::vector<MainBlockHash> MainHashList::decode(ByteView bytes) {
  Reader r(bytes);
  const uint64_t count = r.le<uint64_t>();
  std::vector<MainBlockHash> out;
  // The count is stored data, so it is not reserved as it stands but passed through the reader
  // with the smallest element size. The loop still reads `count` hashes and fails at the first
  // missing one.
  out.reserve(r.reservation(count, MainchainHashAdapter::kStorageMinSize));
  for (uint64_t i = 0; i < count; ++i) out.push_back(read_hash(r));
  return out;
}

Bytes MainHashes::encode(const MainHashSet& set) {
  return build([&](auto& w) {
    w.template le<uint64_t>(set.size());
    for (const auto& hash : set) MainchainHashAdapter::encode_storage(w, hash);
  });
}

MainHashSet MainHashes::decode(ByteView bytes) {
  Reader r(bytes);
  const uint64_t count = r.le<uint64_t>();
  MainHashSet out;
  // Repeated hashes collapse, so the set can end up smaller than `count`.
  for (uint64_t i = 0; i < count; ++i) out.insert(read_hash(r));
  return out;
}

Bytes BmmResultMap::encode(const BmmResults& map) {
  return build([&](auto& w) {
    w.template le<uint64_t>(map.size());
    for (const auto& [hash, result] : map) {
      MainchainHashAdapter::encode_storage(w, hash);
      halvern_types::encode_storage(w, result);
    }
  });
}

BmmResults BmmResultMap::decode(ByteView bytes) {
  Reader r(bytes);
  const uint64_t count = r.le<uint64_t>();
  BmmResults out;
  for (uint64_t i = 0; i < count; ++i) {
    MainBlockHash hash = read_hash(r);
    halvern_types::BmmResult result{};
    halvern_types::decode_storage(r, result);
    // A repeated key keeps its last result.
    out.insert_or_assign(hash, result);
  }
  return out;
}

}  // namespace halvern::archive::encoding
