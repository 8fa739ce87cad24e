#include "platform/utreexo/forest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "platform/utreexo/error.hpp"
#include "platform/utreexo/positions.hpp"
#include "platform/utreexo/test_cases.hpp"

namespace platform::utreexo {
namespace {

using test::from_hex;
using test::leaf;
using test::published_cases;

std::vector<Hash> leaves_of(const nlohmann::json& preimages) {
  std::vector<Hash> out;
  for (const auto& v : preimages) out.push_back(leaf(v.get<uint8_t>()));
  return out;
}

std::vector<TaggedHash> roots_of(const nlohmann::json& hexes) {
  std::vector<TaggedHash> out;
  for (const auto& h : hexes) out.push_back(test::root_from_hex(h));
  return out;
}

codec::Bytes encode(const Forest& f) {
  codec::Bytes out;
  codec::VectorSink sink(out);
  codec::Writer w(sink);
  f.write(w);
  return out;
}

Forest decode(const codec::Bytes& bytes) {
  codec::Reader r(bytes);
  return Forest::read(r);
}

TEST(UtreexoForest, PublishedInsertions) {
  const auto& cases = published_cases().at("insertion_tests");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("leaf_preimages").size());
    std::vector<Hash> leaves = leaves_of(c.at("leaf_preimages"));
    Forest at_once, one_by_one;
    at_once.modify(leaves, {});
    for (const Hash& h : leaves) one_by_one.modify(std::span(&h, 1), {});
    EXPECT_EQ(at_once.roots(), roots_of(c.at("expected_roots")));
    EXPECT_EQ(one_by_one.roots(), at_once.roots());
    EXPECT_EQ(at_once.num_leaves(), leaves.size());
  }
}

// Each case deletes from a fresh forest whose leaf i sits at position i, so the published
// proof of the deleted leaves is also what `prove` must give.
TEST(UtreexoForest, PublishedDeletionsAndTheirProofs) {
  const auto& cases = published_cases().at("deletion_tests");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    Forest f;
    f.modify(leaves_of(c.at("leaf_preimages")), {});
    std::vector<Hash> dels = leaves_of(c.at("target_values"));

    Proof expected;
    for (const auto& t : c.at("target_values")) expected.targets.push_back(t);
    for (const auto& h : c.at("proofhashes")) expected.hashes.push_back(from_hex(h));
    Proof proof = f.prove(dels);
    EXPECT_EQ(proof, expected);
    EXPECT_TRUE(f.verify(proof, dels));

    uint64_t before = f.num_leaves();
    f.modify({}, dels);
    EXPECT_EQ(f.roots(), roots_of(c.at("expected_roots")));
    EXPECT_EQ(f.num_leaves(), before);
    EXPECT_THROW(f.prove(std::span(dels.data(), 1)), Error);
  }
}

TEST(UtreexoForest, FailedUpdateLeavesForestUnchanged) {
  Forest f;
  std::vector<Hash> leaves;
  for (uint8_t v = 0; v < 20; ++v) leaves.push_back(leaf(v));
  f.modify(leaves, {});
  f.modify({}, std::vector<Hash>{leaf(4)});
  const codec::Bytes stored = encode(f);
  const auto roots = f.roots();

  std::vector<Hash> insert = {leaf(100), leaf(101)};
  struct Case {
    const char* name;
    std::vector<Hash> deletions;
    std::string text;
  };
  std::vector<Case> cases = {
      {"missing leaf after found ones", {leaf(3), leaf(7), leaf(200)}, "Could not find node"},
      {"leaf already deleted", {leaf(3), leaf(4)}, "Could not find node"},
      {"leaf deleted twice", {leaf(3), leaf(9), leaf(3)}, "a leaf is deleted twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      f.modify(insert, c.deletions);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(encode(f), stored);
    EXPECT_EQ(f.roots(), roots);
    EXPECT_EQ(f.num_leaves(), 20u);
    // The index is intact too: the leaves that were found can still be proved and deleted.
    std::vector<Hash> found = {leaf(3), leaf(7), leaf(9)};
    EXPECT_TRUE(f.verify(f.prove(found), found));
  }
  EXPECT_THROW(f.prove(std::vector<Hash>{leaf(4)}), Error);
}

TEST(UtreexoForest, StoredFormOfSmallForests) {
  Forest empty;
  EXPECT_EQ(encode(empty), codec::Bytes(16, 0));
  EXPECT_TRUE(empty.roots().empty());
  EXPECT_EQ(decode(codec::Bytes(16, 0)).roots().size(), 0u);

  Hash h = leaf(7);
  Forest one;
  one.modify(std::vector<Hash>{h}, {});
  codec::Bytes expected = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                           1, 0, 0, 0, 0, 0, 0, 0, 2};
  expected.insert(expected.end(), h.begin(), h.end());
  EXPECT_EQ(encode(one), expected);

  // The tree whose only leaf was deleted keeps an empty root, stored as an Empty leaf node.
  one.modify({}, std::vector<Hash>{h});
  EXPECT_EQ(one.roots(), std::vector<TaggedHash>{TaggedHash{}});
  codec::Bytes emptied = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                          1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(encode(one), emptied);
  Forest back = decode(emptied);
  EXPECT_EQ(back.roots(), one.roots());
  EXPECT_EQ(encode(back), emptied);
  // The next leaf takes the empty tree's place: one root on row 1 that is the leaf itself.
  back.modify(std::vector<Hash>{leaf(8)}, {});
  EXPECT_EQ(back.roots(), std::vector<TaggedHash>{TaggedHash::some(leaf(8))});
}

// A stored node may carry no hash (Placeholder); its size is accounted for as it is read,
// rehashed and released.
TEST(UtreexoForest, StoredSizeFollowsNodesWithoutHash) {
  const Hash a = leaf(1), b = leaf(2);
  codec::Bytes stored = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const Hash& h : {a, b}) {
    const codec::Bytes node = {1, 0, 0, 0, 0, 0, 0, 0, 2};
    stored.insert(stored.end(), node.begin(), node.end());
    stored.insert(stored.end(), h.begin(), h.end());
  }
  Forest f = decode(stored);
  EXPECT_EQ(f.stored_size(), stored.size());
  EXPECT_EQ(encode(f), stored);
  f.modify(std::vector<Hash>{leaf(3)}, {});
  EXPECT_EQ(f.stored_size(), stored.size() + 41);
  f.modify({}, std::vector<Hash>{a});  // the Placeholder branch goes
  EXPECT_EQ(f.stored_size(), 16 + 41 + 41u);
  EXPECT_EQ(encode(f).size(), f.stored_size());
  f.modify({}, std::vector<Hash>{b});  // an Empty root stays
  EXPECT_EQ(f.stored_size(), 16 + 9 + 41u);
  EXPECT_EQ(encode(f).size(), f.stored_size());
}

TEST(UtreexoForest, ReadingRejectsBadInput) {
  Forest f;
  std::vector<Hash> leaves;
  for (uint8_t v = 0; v < 3; ++v) leaves.push_back(leaf(v));
  f.modify(leaves, {});
  const codec::Bytes good = encode(f);  // 3 leaves: a branch of 2 on row 1, a leaf on row 0
  const size_t first_tag = 24;          // after leaf count, root count and the first node kind

  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    codec::Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  codec::Bytes deep = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 1};  // one leaf, yet the root is a branch
  codec::Bytes inner_empty = good;
  inner_empty.erase(inner_empty.begin() + 16 + 9 + 32 + 8, inner_empty.begin() + 16 + 9 + 32 + 9 + 32);
  inner_empty.insert(inner_empty.begin() + 16 + 9 + 32 + 8, 0);  // first leaf under the branch: Empty

  struct Case {
    const char* name;
    codec::Bytes bytes;
    std::string text;
  };
  std::vector<Case> cases = {
      {"truncated", codec::Bytes(good.begin(), good.end() - 1), "io error: unexpected end of file"},
      {"tag 3", with(first_tag, {3}), "unexpected tag for AccumulatorHash"},
      {"node kind 2", with(16, {2}), "unexpected node kind 2"},
      {"root count", with(8, {1}), "stored forest of 3 leaves cannot have 1 roots"},
      {"tree deeper than its row", deep, "stored forest tree is deeper than its row"},
      {"empty node inside a tree", inner_empty, "empty node inside a stored forest tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decode(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const codec::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // Bytes after the forest are not read.
  codec::Bytes trailing = good;
  trailing.push_back(9);
  EXPECT_EQ(encode(decode(trailing)), good);
}

// The roots-only accumulator as the public description defines it: addition carries through the
// roots, deletion recomputes the touched roots from a proof with the deleted leaves as nothing.
struct RootsOnly {
  uint64_t num_leaves = 0;
  std::vector<std::optional<Hash>> roots;

  static std::optional<Hash> join(const std::optional<Hash>& l, const std::optional<Hash>& r) {
    if (!l) return r;
    if (!r) return l;
    return parent_hash(*l, *r);
  }

  void add(const Hash& h) {
    std::optional<Hash> node = h;
    for (uint8_t row = 0; root_present(num_leaves, row); ++row) {
      node = join(roots.back(), node);
      roots.pop_back();
    }
    roots.push_back(node);
    ++num_leaves;
  }

  void remove(const Proof& proof) {
    uint8_t rows = tree_rows(num_leaves);
    std::map<uint64_t, std::optional<Hash>> work;
    for (uint64_t t : proof.targets) work[t] = std::nullopt;
    size_t next = 0;
    while (!work.empty()) {
      auto [pos, value] = *work.begin();
      work.erase(work.begin());
      if (is_root_position(num_leaves, pos, rows)) {
        roots[root_index(num_leaves, detect_row(pos, rows))] = value;
        continue;
      }
      std::optional<Hash> up;
      if ((pos & 1) == 0 && !work.empty() && work.begin()->first == pos + 1) {
        up = join(value, work.begin()->second);
        work.erase(work.begin());
      } else {
        std::optional<Hash> sib = proof.hashes.at(next++);
        up = (pos & 1) ? join(sib, value) : join(value, sib);
      }
      work[parent_position(pos, rows)] = up;
    }
  }

  std::vector<TaggedHash> tagged() const {
    std::vector<TaggedHash> out;
    for (const auto& r : roots) out.push_back(r ? TaggedHash::some(*r) : TaggedHash{});
    return out;
  }
};

// Long mixed histories: after every update the forest's roots equal the roots-only
// accumulator's, its proofs hold against those roots, and a stored and re-read copy carries on
// exactly like the original.
TEST(UtreexoForest, AgreesWithRootsOnlyAccumulatorOverManyUpdates) {
  std::mt19937_64 rng(20240611);
  Forest forest;
  RootsOnly model;
  std::vector<Hash> live;
  uint64_t counter = 0;
  for (int step = 0; step < 400; ++step) {
    std::vector<Hash> dels;
    size_t max_del = step % 37 == 36 ? live.size() : std::min<size_t>(live.size(), 6);
    size_t n_del = max_del == 0 ? 0 : rng() % (max_del + 1);
    for (size_t i = 0; i < n_del; ++i) {
      size_t k = rng() % live.size();
      dels.push_back(live[k]);
      live.erase(live.begin() + static_cast<long>(k));
    }
    std::vector<Hash> ins;
    for (size_t i = rng() % 9; i > 0; --i) {
      Hash h{};
      uint64_t c = ++counter;
      std::memcpy(h.data(), &c, sizeof c);
      h[31] = 0x5a;
      ins.push_back(h);
    }
    Proof proof = forest.prove(dels);
    ASSERT_TRUE(verify(model.num_leaves, model.tagged(), proof, dels)) << "step " << step;
    model.remove(proof);
    for (const Hash& h : ins) model.add(h);
    forest.modify(ins, dels);
    live.insert(live.end(), ins.begin(), ins.end());
    ASSERT_EQ(forest.roots(), model.tagged()) << "step " << step;
    // The stored form's size is kept as the forest changes (writing it checks the size).
    codec::Bytes stored = encode(forest);
    if (step % 25 == 0) {
      forest = decode(stored);
      ASSERT_EQ(encode(forest), stored);
    } else if (step % 25 == 12) {
      // Read into the memory of another forest, whose content must not leak into it.
      codec::Reader r(stored);
      Forest spare = decode(encode(Forest()));
      spare.modify(std::vector<Hash>{leaf(static_cast<uint8_t>(step))}, {});
      forest = Forest::read(r, std::move(spare));
      ASSERT_EQ(encode(forest), stored);
      ASSERT_EQ(forest.roots(), model.tagged());
    }
  }
  EXPECT_GT(live.size(), 0u);
}

// Updates that delete up to half the leaves at once, so that deletions meet under shared
// branches, delete both children of a branch and empty whole trees within one update.
TEST(UtreexoForest, LargeDeletionBatchesAgreeWithRootsOnlyAccumulator) {
  std::mt19937_64 rng(77);
  Forest forest;
  RootsOnly model;
  std::vector<Hash> live;
  uint64_t counter = 0;
  for (int step = 0; step < 80; ++step) {
    std::vector<Hash> dels;
    for (size_t n = live.empty() ? 0 : rng() % (live.size() / 2 + 1); n > 0; --n) {
      size_t k = rng() % live.size();
      dels.push_back(live[k]);
      live[k] = live.back();
      live.pop_back();
    }
    std::vector<Hash> ins;
    for (size_t i = rng() % 41; i > 0; --i) {
      Hash h{};
      uint64_t c = ++counter;
      std::memcpy(h.data(), &c, sizeof c);
      h[31] = 0xa5;
      ins.push_back(h);
    }
    model.remove(forest.prove(dels));
    for (const Hash& h : ins) model.add(h);
    forest.modify(ins, dels);
    live.insert(live.end(), ins.begin(), ins.end());
    ASSERT_EQ(forest.roots(), model.tagged()) << "step " << step;
    const codec::Bytes stored = encode(forest);  // checks the size kept beside the forest
    codec::Reader r(stored);
    Forest old = std::move(forest);
    forest = Forest::read(r, std::move(old));
    ASSERT_EQ(encode(forest), stored) << "step " << step;
  }
  EXPECT_GT(forest.num_leaves(), 1000u);
}

// A forest whose trees are taller than the pieces its stored form is written in, with leaves
// deleted everywhere and one whole subtree of a few thousand leaves gone (its sibling moved up
// a row): read back, it proves every leaf it still holds against the original roots, so every
// piece landed in its place.
TEST(UtreexoForest, TallTreesAreStoredInPlace) {
  std::vector<Hash> leaves;
  for (uint64_t i = 0; i < 3 * (uint64_t{1} << 13) + 5; ++i) {
    Hash h{};
    std::memcpy(h.data(), &i, sizeof i);
    h[31] = 0x3c;
    leaves.push_back(h);
  }
  Forest forest;
  forest.modify(leaves, {});
  std::vector<Hash> dels(leaves.begin() + 4096, leaves.begin() + 8192), live;
  std::mt19937_64 rng(5);
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (i >= 4096 && i < 8192) continue;
    (rng() % 3 == 0 ? dels : live).push_back(leaves[i]);
  }
  forest.modify({}, dels);
  const codec::Bytes stored = encode(forest);
  const Forest read = decode(stored);
  EXPECT_EQ(encode(read), stored);
  EXPECT_TRUE(verify(forest.num_leaves(), forest.roots(), read.prove(live), live));
}

}  // namespace
}  // namespace platform::utreexo
