// Test support for the game's progression: a chain state and an archive in one temporary
// environment, with a synthetic L1 chain whose block `h` has hash `archive::testing::main_hash(h)`
// and height h, carrying the block info and L1 game data each test gives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/archive/test_support.hpp"
#include "lib/game/main_game_data.hpp"
#include "lib/game/progression.hpp"
#include "lib/state/test_support.hpp"

namespace halvern::game::testing {

using archive::testing::main_hash;
using halvern::types::proto::mainchain::BlockEvent;
using halvern::types::proto::mainchain::BlockInfo;
using halvern::types::proto::mainchain::Deposit;

// A deposit of `value` sats; to the game account `account` when given.
inline BlockEvent deposit_event(uint64_t value, std::optional<std::array<uint8_t, 32>> account = std::nullopt,
                                uint8_t salt = 0) {
  Deposit d;
  d.outpoint = platform::bitcoin::OutPoint{platform::bitcoin::Txid(std::array<uint8_t, 32>{0xd0, salt}), salt};
  d.output = halvern_types::transaction::output::Output{
      .address = {}, .content = halvern_types::transaction::output::content::Content(value)};
  d.game_account = account;
  return d;
}

inline std::array<uint8_t, 32> account(uint8_t n) { return {0xac, n}; }

class ProgressionChain {
 public:
  ProgressionChain()
      : temp_(uint64_t{256} << 20), state_(state::State::open(temp_.env())), archive_(archive::Archive::open(temp_.env())) {}

  const platform::lmdb::Env& env() const { return temp_.env(); }
  const state::State& state() const { return state_; }
  const archive::Archive& archive() const { return archive_; }
  platform::lmdb::ReadTxn read() const { return temp_.env().begin_read(); }
  platform::lmdb::WriteTxn write() const { return temp_.env().begin_write(); }

  // L1 blocks up to `height`, each with an empty block info and game data of one transaction,
  // unless `l1` was given for it first.
  void extend_to(uint32_t height) {
    auto txn = write();
    for (uint32_t h = next_; h <= height; ++h) {
      const MainHash prev = h == 0 ? MainHash() : main_hash(h - 1);
      archive_.put_main_header_info(txn, archive::testing::header_info(main_hash(h), prev, h));
      auto info = infos_.contains(h) ? infos_.at(h) : BlockInfo{};
      archive_.put_main_block_info(txn, main_hash(h), info);
      auto data = data_.contains(h) ? data_.at(h) : MainGameData{.n_tx = 1};
      archive_.put_main_game_data(txn, main_hash(h), data);
    }
    next_ = std::max(next_, height + 1);
    txn.commit();
  }

  // What L1 block `height` will carry (set before extend_to reaches it).
  void l1(uint32_t height, BlockInfo info, MainGameData data = {.n_tx = 1}) {
    infos_[height] = std::move(info);
    data_[height] = std::move(data);
  }

  // Stores a sidechain header (parent `prev`, previous L1 block `prev_main`, producer `producer`).
  SideHash side_block(std::optional<SideHash> prev, uint32_t prev_main, uint8_t producer, uint32_t salt) {
    auto header = archive::testing::side_header(prev, main_hash(prev_main), salt);
    header.producer = {producer};
    auto txn = write();
    archive_.put_header(txn, header);
    txn.commit();
    return header.hash();
  }

  // Makes `block` the chain state's tip at `height`.
  void set_tip(const SideHash& block, uint32_t height) {
    auto txn = write();
    state_.dbs().tip.put(txn, {}, block);
    state_.dbs().height.put(txn, {}, height);
    txn.commit();
  }

 private:
  util::db::testing::TempEnv temp_;
  state::State state_;
  archive::Archive archive_;
  uint32_t next_ = 0;
  std::map<uint32_t, BlockInfo> infos_;
  std::map<uint32_t, MainGameData> data_;
};

}  // namespace halvern::game::testing
