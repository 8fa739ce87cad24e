// The stored forms of the archive's own values, as codecs of the typed databases. Sidechain
// hashes, headers, bodies and the enforcer's records use their storage encoding as they are;
// the mainchain values need these:
// - a mainchain block hash: u64 length 32, then the 32 bytes in internal order (40 bytes);
// - work: u64 length 32, then the number as 32 big-endian bytes (40 bytes);
// - lists, sets and maps of them: u64 count, then the elements (maps: key, then value), sets
//   and maps in ascending key order;
// - the unit value: no bytes.
// Decoding reads from the front and ignores what follows; it fails on too few bytes, a length
// prefix other than 32 or a variant index out of range.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "lib/types/proto/mainchain/block_info.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/codec/codec.hpp"
#include "types/bmm_result.hpp"
#include "platform/record/record.hpp"

namespace halvern::archive {

using MainBlockHash = platform::bitcoin::BlockHash;
using Work = types::proto::mainchain::Work;
// The BMM judgement of one sidechain block at each mainchain block examined for it.
using BmmResults = std::map<MainBlockHash, halvern_types::BmmResult>;
using MainHashSet = std::set<MainBlockHash>;

namespace encoding {

using platform::codec::Bytes;
using platform::codec::ByteView;

// A sidechain hash (block hash, txid) as a key: its 32 bytes, viewed in place.
template <class H>
struct SideHash {
  static ByteView encode(const H& hash) { return hash.as_bytes(); }
  static H decode(ByteView bytes) {
    platform::codec::Reader r(bytes);
    return H(r.array<32>());
  }
};

struct MainHash {
  static std::array<uint8_t, 40> encode(const MainBlockHash& hash);
  static MainBlockHash decode(ByteView bytes);
};

struct WorkValue {
  static std::array<uint8_t, 40> encode(const Work& work);
  static Work decode(ByteView bytes);
};

struct MainHashList {
  static Bytes encode(const std::vector<MainBlockHash>& list);
  static std::vector<MainBlockHash> decode(ByteView bytes);
};

struct MainHashes {
  static Bytes encode(const MainHashSet& set);
  static MainHashSet decode(ByteView bytes);
};

struct BmmResultMap {
  static Bytes encode(const BmmResults& map);
  static BmmResults decode(ByteView bytes);
};

struct UnitValue {
  static std::array<uint8_t, 0> encode(const platform::record::Unit&) { return {}; }
  static platform::record::Unit decode(ByteView) { return {}; }
};

}  // namespace encoding
}  // namespace halvern::archive
