// Test support for the archive: an archive in a fresh temporary environment, distinct
// mainchain and sidechain hashes, header infos and sidechain headers, and the capture of thrown errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/archive/archive.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/error/error.hpp"

namespace halvern::archive::testing {

// A mainchain hash that differs for every `id` and is never all zero; `id` is its first bytes.
inline MainBlockHash main_hash(uint32_t id) {
  std::array<uint8_t, 32> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(id >> (8 * i));
  bytes[31] = 0xee;
  return MainBlockHash(bytes);
}

// A sidechain hash of 32 bytes `b`.
inline BlockHash side_hash(uint8_t b) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(b);
  return BlockHash(bytes);
}

inline BlockHeaderInfo header_info(const MainBlockHash& hash, const MainBlockHash& prev,
                                   uint32_t height, Work work = 1) {
  return BlockHeaderInfo{
      .block_hash = hash, .prev_block_hash = prev, .height = height, .work = std::move(work)};
}

// A header whose hash differs with `salt`.
inline Header side_header(std::optional<BlockHash> prev, const MainBlockHash& prev_main,
                          uint32_t salt = 0) {
  Header header;
  std::array<uint8_t, 32> root{};
  for (int i = 0; i < 4; ++i) root[i] = static_cast<uint8_t>(salt >> (8 * i));
  header.merkle_root = halvern_types::hashes::MerkleRoot(root);
  header.prev_side_hash = std::move(prev);
  header.prev_main_hash = prev_main;
  return header;
}

// A transaction with one output of `value` sats: distinct values give distinct txids.
inline halvern_types::transaction::Transaction transaction(uint64_t value) {
  halvern_types::transaction::Transaction tx;
  tx.outputs.push_back(halvern_types::transaction::output::Output{
      .address = {}, .content = halvern_types::transaction::output::content::Content(value)});
  return tx;
}

// A body with a transaction per value, in order; `memo` tells bodies apart.
inline Body body(std::vector<uint64_t> values, uint8_t memo = 0) {
  Body out;
  out.coinbase.memo = {memo};
  for (uint64_t value : values) out.transactions.push_back(transaction(value));
  return out;
}

// The error that `f` throws as the archive's Error; fails the test when it throws none.
template <class E = Error, class F>
std::optional<E> error_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return std::nullopt;
}

// The rendered cause chain of what `f` throws.
template <class F>
std::string chain_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return platform::render_chain(e);
  }
  return "no error";
}

class ArchiveTest : public ::testing::Test {
 protected:
  explicit ArchiveTest(uint64_t map_size = uint64_t{64} << 20)
      : temp_(map_size), archive_(Archive::open(temp_.env())) {}

  const platform::lmdb::Env& env() const { return temp_.env(); }
  platform::lmdb::WriteTxn write() const { return temp_.env().begin_write(); }
  platform::lmdb::ReadTxn read() const { return temp_.env().begin_read(); }

  // Stores mainchain block `id` under `prev` (header info with the height its parent implies,
  // then an empty block info, or one committing to `commitment`).
  MainBlockHash add_main(platform::lmdb::WriteTxn& txn, uint32_t id, const MainBlockHash& prev,
                         std::optional<BlockHash> commitment = std::nullopt, Work work = 1) const {
    const MainBlockHash hash = main_hash(id);
    const uint32_t height = prev.is_zero() ? 0 : archive_.get_main_height(txn, prev) + 1;
    archive_.put_main_header_info(txn, header_info(hash, prev, height, std::move(work)));
    archive_.put_main_block_info(txn, hash,
                                 BlockInfo{.bmm_commitment = std::move(commitment), .events = {}});
    return hash;
  }

  // Stores a header and returns its hash.
  BlockHash add_header(platform::lmdb::WriteTxn& txn, const Header& header) const {
    archive_.put_header(txn, header);
    return header.hash();
  }

  util::db::testing::TempEnv temp_;
  Archive archive_;
};

}  // namespace halvern::archive::testing
