#include "platform/utreexo/leaf_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace platform::utreexo {
namespace {

// Keys by id, as the forest keeps them in its nodes.
struct Keys {
  std::vector<Hash> by_id;
  const Hash& operator()(uint32_t id) const { return by_id.at(id); }
};

Hash random_hash(std::mt19937_64& rng) {
  Hash h;
  for (auto& b : h) b = static_cast<uint8_t>(rng());
  return h;
}

// Random insertions, replacements and erasures checked against std::map after every step,
// with a fixed hash key and a table kept small, so runs of slots form, wrap around the end of
// the array and are shifted back by erasures.
TEST(UtreexoLeafIndex, BehavesAsAMapThroughGrowthAndErasure) {
  std::mt19937_64 rng(11);
  for (uint64_t key : {uint64_t{0}, uint64_t{0x1234567887654321}}) {
    LeafIndex index(key);
    Keys keys;
    std::map<Hash, uint32_t> model;
    std::vector<Hash> pool;
    for (int i = 0; i < 400; ++i) pool.push_back(random_hash(rng));
    for (int step = 0; step < 6000; ++step) {
      const Hash& h = pool[rng() % pool.size()];
      switch (rng() % 3) {
        case 0:
        case 1: {  // insert, or replace the id of a stored leaf
          uint32_t id = static_cast<uint32_t>(keys.by_id.size());
          keys.by_id.push_back(h);
          index.insert(h, id, keys);
          model[h] = id;
          break;
        }
        default:
          EXPECT_EQ(index.erase(h, keys), model.erase(h) == 1);
      }
      ASSERT_EQ(index.size(), model.size()) << step;
      if (step % 97 == 0) {
        for (const Hash& p : pool) {
          auto it = model.find(p);
          ASSERT_EQ(index.find(p, keys), it == model.end() ? LeafIndex::kNone : it->second) << step;
        }
      }
    }
  }
}

TEST(UtreexoLeafIndex, ReserveKeepsEntriesAndEmptyIndexFindsNothing) {
  std::mt19937_64 rng(5);
  LeafIndex index(99);
  Keys keys;
  EXPECT_EQ(index.find(random_hash(rng), keys), LeafIndex::kNone);
  EXPECT_FALSE(index.erase(random_hash(rng), keys));
  for (uint32_t id = 0; id < 100; ++id) {
    keys.by_id.push_back(random_hash(rng));
    index.insert(keys.by_id.back(), id, keys);
  }
  index.reserve(100000);
  for (uint32_t id = 0; id < 100; ++id) EXPECT_EQ(index.find(keys.by_id[id], keys), id);
}

}  // namespace
}  // namespace platform::utreexo
