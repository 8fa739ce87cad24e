// The adapter `UtreexoRoots`: a header's list of forest roots in the canonical encoding is a
// 32-bit count, then 32 bytes per root: the hash of a Some root, 32 zero bytes for an Empty or
// Placeholder root. The storage and JSON forms are the node hashes' own.
#pragma once

#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/record/canonical.hpp"
#include "types/utreexo.hpp"

namespace halvern_types::util {

struct UtreexoRoots {
  template <platform::codec::ByteSink S>
  static void encode_canonical(platform::codec::Writer<S>& w, const std::vector<NodeHash>& roots) {
    platform::record::write_canonical_length(w, roots.size());
    for (const NodeHash& root : roots) w.bytes(root.bytes());
  }
};

}  // namespace halvern_types::util
