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

// A batch into an index that already holds entries: leaves named twice (in the batch, and in
// the batch and before it) keep the last id, and the entries placed in home order can still
// be erased and found as a map would; a batch in memory taken from another index stores just
// itself.
TEST(UtreexoLeafIndex, BatchInsertionKeepsTheLastIdOfEachLeaf) {
  std::mt19937_64 rng(7);
  LeafIndex index(0xfeed);
  Keys keys;
  std::map<Hash, uint32_t> model;
  std::vector<Hash> pool;
  for (int i = 0; i < 3000; ++i) pool.push_back(random_hash(rng));
  for (uint32_t id = 0; id < 50; ++id) {
    keys.by_id.push_back(pool[id]);
    index.insert(pool[id], id, keys);
    model[pool[id]] = id;
  }
  std::vector<uint32_t> batch;
  for (int i = 0; i < 5000; ++i) {
    const uint32_t id = static_cast<uint32_t>(keys.by_id.size());
    keys.by_id.push_back(pool[rng() % pool.size()]);
    batch.push_back(id);
    model[keys.by_id.back()] = id;
  }
  for (uint32_t id : batch) index.stage(keys.by_id[id], id);
  index.insert_staged(keys);
  ASSERT_EQ(index.size(), model.size());
  for (size_t i = 0; i < pool.size(); i += 3) EXPECT_EQ(index.erase(pool[i], keys), model.erase(pool[i]) == 1);
  for (const Hash& p : pool) {
    auto it = model.find(p);
    ASSERT_EQ(index.find(p, keys), it == model.end() ? LeafIndex::kNone : it->second);
  }

  // The same batch into another index built in this one's memory, with something staged and
  // dropped before: only the new batch is stored.
  index.stage(pool[0], 0);
  LeafIndex other(0xbeef);
  other.clear_into_memory_of(index);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find(pool[1], keys), LeafIndex::kNone);
  std::map<Hash, uint32_t> batch_model;
  for (uint32_t id : batch) {
    other.stage(keys.by_id[id], id);
    batch_model[keys.by_id[id]] = id;
  }
  other.insert_staged(keys);
  ASSERT_EQ(other.size(), batch_model.size());
  for (const Hash& p : pool) {
    auto it = batch_model.find(p);
    ASSERT_EQ(other.find(p, keys), it == batch_model.end() ? LeafIndex::kNone : it->second);
  }
}

}  // namespace
}  // namespace platform::utreexo
