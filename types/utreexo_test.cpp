/*
 * Pins the exact bytes and JSON text of node hashes and proofs, then reads them back to the same
 * values. A small record with a root list shows how the header adapter's canonical form differs
 * from storage.
 */
#include "types/utreexo.hpp"

#include <gtest/gtest.h>

#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"
#include "types/util/utreexo_roots.hpp"

namespace halvern_types {
namespace {

using namespace halvern_types::testing;

const NodeHash kSome = NodeHash::some(filled32(0xCD));

TEST(NodeHash, Forms) {
  struct Case {
    NodeHash hash;
    std::string storage, json, display, debug;
  };
  // 0xCD is 205 in decimal; 31 entries with a comma and a last one without make the 32 numbers.
  std::string numbers = "[" + repeat("205,", 31) + "205]";
  const Case cases[] = {
      {NodeHashEmpty{}, "00000000", R"("Empty")", "empty", "empty"},
      {NodeHashPlaceholder{}, "01000000", R"("Placeholder")", "empty", "placeholder"},
      {kSome, "02000000" + repeat("cd", 32), R"({"Some":)" + numbers + "}", repeat("cd", 32),
       repeat("cd", 32)},
  };
  // Every kind goes through the same checks, including the trip to the accumulator's tagged form
  // and back, which must keep Empty and Placeholder distinct although both have zero bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(hex(platform::record::to_bytes(c.hash)), c.storage);
    EXPECT_EQ(platform::record::from_bytes<NodeHash>(platform::record::to_bytes(c.hash)), c.hash);
    EXPECT_EQ(platform::record::to_json(c.hash).dump(), c.json);
    EXPECT_EQ(platform::record::from_json<NodeHash>(c.json), c.hash);
    EXPECT_EQ(c.hash.display(), c.display);
    EXPECT_EQ(c.hash.debug_string(), c.debug);
    EXPECT_EQ(NodeHash::from_tagged(c.hash.to_tagged()), c.hash);
  }
  EXPECT_EQ(json_error<NodeHash>(R"({"Some": [1, 2]})"),
            "invalid length 2, expected an array of length 32");
}

struct Roots {
  std::vector<NodeHash> roots;
  static constexpr bool kTransparent = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    // The adapter defines only a canonical encoding, so the storage bytes of this same field come
    // from NodeHash itself.
    v("roots", self.roots, util::UtreexoRoots{});
  }
};

TEST(NodeHash, RootsAdapterWritesZeroBytesForEmptyAndPlaceholder) {
  EXPECT_EQ(hex(platform::record::canonical_bytes(Roots{{NodeHashEmpty{}, kSome}})),
            "02000000" + repeat("00", 32) + repeat("cd", 32));
  // Since both kinds become zero bytes, the canonical form cannot be decoded back to the original
  // kind.
  EXPECT_EQ(platform::record::canonical_bytes(Roots{{NodeHashEmpty{}}}),
            platform::record::canonical_bytes(Roots{{NodeHashPlaceholder{}}}));
  // An empty list still writes its 32-bit count.
  EXPECT_EQ(hex(platform::record::canonical_bytes(Roots{})), "00000000");
  // The storage form keeps the kinds apart.
  EXPECT_EQ(hex(platform::record::to_bytes(Roots{{NodeHashPlaceholder{}}})),
            "0100000000000000"
            "01000000");
}

TEST(Proof, Forms) {
  const Proof proof{{3, 5}, {kSome, NodeHashEmpty{}}};
  // In order: a 64-bit count of 2, targets 3 and 5, another count of 2, index 2 with its 32 bytes,
  // then index 0 with nothing after it.
  EXPECT_EQ(hex(platform::record::to_bytes(proof)),
            "0200000000000000"
            "0300000000000000"
            "0500000000000000"
            "0200000000000000"
            "02000000" +
                repeat("cd", 32) + "00000000");
  EXPECT_EQ(platform::record::from_bytes<Proof>(platform::record::to_bytes(proof)), proof);
  const std::string json = platform::record::to_json(proof).dump();
  EXPECT_EQ(json.substr(0, 30), R"({"targets":[3,5],"hashes":[{"S)");
  EXPECT_EQ(platform::record::from_json<Proof>(json), proof);
}

}  // namespace
}  // namespace halvern_types
