// The block archive: every sidechain and mainchain header, body and derived record the node
// has seen, whether or not it lies on the active chain, in 20 named databases of the node's
// LMDB environment. `Archive` is a cheap handle (copies share the databases) and keeps no cache
// and no lock: every operation takes a transaction of the environment from its caller (a read
// or write transaction for readers, a write transaction for writers), does all its work in it
// and never commits it. A writer that fails leaves partial writes in the transaction, which the
// caller then abandons. Failures throw `Error` (error.hpp); a broken invariant of the stored
// data throws platform::Fatal.
//
// Getters come in pairs: `get_` turns a missing record into the error naming its key,
// `try_get_` returns it as absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "lib/archive/encoding.hpp"
#include "lib/archive/error.hpp"
#include "lib/archive/iter.hpp"
#include "lib/archive/side_tips.hpp"
#include "lib/game/main_game_data.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"
#include "lib/util/db/database.hpp"
#include "platform/lmdb/lmdb.hpp"
#include "types/accumulator.hpp"
#include "types/block.hpp"
#include "types/bmm_result.hpp"
#include "types/hashes.hpp"
#include "types/tip.hpp"
#include "types/version.hpp"

namespace halvern::archive {

using halvern_types::Accumulator;
using halvern_types::BmmResult;
using halvern_types::Tip;
using halvern_types::block::body::Body;
using halvern_types::hashes::Txid;
using types::proto::mainchain::BlockInfo;
using Txn = platform::lmdb::Txn;
using WriteTxn = platform::lmdb::WriteTxn;

// The stored versions the archive opens: 0.18.0 and later (any major number other than 0).
inline constexpr halvern_types::Version kMinimumVersion{0, 18, 0};

class Archive {
 public:
  // Creates or opens the 20 databases in one write transaction of `env` and commits it (the
  // environment needs room for them besides the other stores'). A fresh archive records the
  // software's version and seeds the empty child sets of the all-zero mainchain hash and of the
  // absent sidechain parent, and the initial mainchain tip. Throws DbEnv (no write transaction,
  // a database not created), Db, IncompatibleVersion (a stored version below 0.18), SideTips,
  // DbWrite (the commit); nothing of a failed call persists.
  static Archive open(const platform::lmdb::Env& env);

  const side_tips::SideTips& side_tips() const noexcept { return db_.side_tips; }

  // --- Sidechain records ---
  Header get_header(const Txn& txn, const BlockHash& block) const;  // NoHeader
  std::optional<Header> try_get_header(const Txn& txn, const BlockHash& block) const;
  uint32_t get_height(const Txn& txn, const BlockHash& block) const;  // NoHeight
  std::optional<uint32_t> try_get_height(const Txn& txn, const BlockHash& block) const;
  Body get_body(const Txn& txn, const BlockHash& block) const;  // NoBody
  std::optional<Body> try_get_body(const Txn& txn, const BlockHash& block) const;
  bool contains_body(const Txn& txn, const BlockHash& block) const;
  Accumulator get_accumulator(const Txn& txn, const BlockHash& block) const;  // NoAccumulator
  std::optional<Accumulator> try_get_accumulator(const Txn& txn, const BlockHash& block) const;
  // The known children of a block, or of no parent (the blocks without parent). A block never
  // stored: NoBlockHash; the entry of no parent always exists (its absence is fatal).
  std::set<BlockHash> get_successors(const Txn& txn, const std::optional<BlockHash>& block) const;
  std::optional<std::set<BlockHash>> try_get_successors(
      const Txn& txn, const std::optional<BlockHash>& block) const;
  // The stored bodies that include `txid`, with its position in each; empty when none.
  std::map<BlockHash, uint32_t> get_tx_inclusions(const Txn& txn, const Txid& txid) const;
  // The BMM judgements of a block by mainchain block; empty when none.
  BmmResults get_bmm_results(const Txn& txn, const BlockHash& block) const;
  std::optional<BmmResult> try_get_bmm_result(const Txn& txn, const BlockHash& block,
                                              const MainBlockHash& main_block) const;
  // NoBmmResult naming `block`, also when it has results at other mainchain blocks.
  BmmResult get_bmm_result(const Txn& txn, const BlockHash& block,
                           const MainBlockHash& main_block) const;

  // --- Mainchain records ---
  BlockHeaderInfo get_main_header_info(const Txn& txn,
                                       const MainBlockHash& block) const;  // NoMainHeaderInfo
  std::optional<BlockHeaderInfo> try_get_main_header_info(const Txn& txn,
                                                          const MainBlockHash& block) const;
  BlockInfo get_main_block_info(const Txn& txn,
                                const MainBlockHash& block) const;  // NoMainBlockInfo
  std::optional<BlockInfo> try_get_main_block_info(const Txn& txn,
                                                   const MainBlockHash& block) const;
  // The archive's own height of a mainchain block (0 for a root).
  uint32_t get_main_height(const Txn& txn, const MainBlockHash& block) const;  // NoMainHeight
  std::optional<uint32_t> try_get_main_height(const Txn& txn, const MainBlockHash& block) const;
  // The known children (of the all-zero hash: the roots). NoMainBlockHash.
  MainHashSet get_main_successors(const Txn& txn, const MainBlockHash& block) const;
  std::optional<MainHashSet> try_get_main_successors(const Txn& txn,
                                                     const MainBlockHash& block) const;
  game::MainGameData get_main_game_data(const Txn& txn,
                                        const MainBlockHash& block) const;  // NoMainGameData
  std::optional<game::MainGameData> try_get_main_game_data(const Txn& txn,
                                                           const MainBlockHash& block) const;
  // The total work of the mainchain ending at the block. Missing: NoMainHeaderInfo.
  Work get_total_work(const Txn& txn, const MainBlockHash& block) const;
  std::optional<Work> try_get_total_work(const Txn& txn, const MainBlockHash& block) const;

  // --- Sidechain ancestry (ancestry.cpp) ---
  // The block `n` generations back (n = 0: the block itself, nothing read), through the skip
  // lists. NoHeight for a block without height, NoAncestor (naming the block and n of the
  // call) when n exceeds the height.
  BlockHash get_nth_ancestor(const Txn& txn, const BlockHash& block, uint32_t n) const;
  // Whether `descendant` is `ancestor` or descends from it. NoHeight.
  bool is_descendant(const Txn& txn, const BlockHash& ancestor, const BlockHash& descendant) const;
  // The highest block that is (or is an ancestor of) both; none when they share no root. NoHeight.
  std::optional<BlockHash> last_common_ancestor(const Txn& txn, const BlockHash& a,
                                                const BlockHash& b) const;
  // The block's ancestors at distances 1, 2, 4, ..., nearest first, never the block itself.
  std::vector<BlockHash> get_block_locator(const Txn& txn, const BlockHash& block) const;
  // The blocks without a stored body after `ancestor` (exclusive; the whole ancestry when it is
  // absent or not met) up to `block` (inclusive), oldest first.
  std::vector<BlockHash> get_missing_bodies(const Txn& txn, const BlockHash& block,
                                            const std::optional<BlockHash>& ancestor) const;
  // Lazily, the blocks without a stored body among `block`'s ancestry from `first_height` up
  // to the block, lowest first.
  MissingBodies iter_missing_bodies(const Txn& txn, const BlockHash& block,
                                    uint32_t first_height) const {
    return MissingBodies(*this, txn, block, first_height);
  }
  Ancestors ancestors(const Txn& txn, const BlockHash& block) const {
    return Ancestors(*this, txn, block);
  }
  AncestorHeaders ancestor_headers(const Txn& txn, const BlockHash& block) const {
    return AncestorHeaders(*this, txn, block);
  }
  AncestorsRev ancestors_rev(const Txn& txn, const BlockHash& block, uint32_t first_height) const {
    return AncestorsRev(*this, txn, block, first_height);
  }

  // --- Mainchain ancestry (main_ancestry.cpp) ---
  // The ancestor at distance n (0: the block itself, nothing read; 1: its `prev_block_hash`).
  // NoMainHeight, NoMainAncestor (naming the block and n of the call), NoMainHeaderInfo.
  MainBlockHash get_nth_main_ancestor(const Txn& txn, const MainBlockHash& block, uint32_t n) const;
  // Whether `descendant` is `ancestor` or descends from it. NoMainHeight.
  bool is_main_descendant(const Txn& txn, const MainBlockHash& ancestor,
                          const MainBlockHash& descendant) const;
  // Whether one of the two is the other or its ancestor. NoMainHeight.
  bool shared_mainchain_lineage(const Txn& txn, const MainBlockHash& a,
                                const MainBlockHash& b) const;
  // The last block both descend from (or are); assumes one root. NoMainHeight.
  MainBlockHash last_common_main_ancestor(const Txn& txn, const MainBlockHash& a,
                                          const MainBlockHash& b) const;
  // The parent's header info; none for a root. NoMainHeaderInfo naming the parent.
  std::optional<BlockHeaderInfo> main_parent_header_info(const Txn& txn,
                                                         const BlockHeaderInfo& info) const;
  MainAncestorHeaderInfos main_ancestor_header_infos(const Txn& txn,
                                                     const MainBlockHash& block) const {
    return MainAncestorHeaderInfos(*this, txn, block);
  }
  mainchain_ancestors_rev::Iter mainchain_ancestors_rev(const Txn& txn, const MainBlockHash& block,
                                                        uint32_t start_height) const {
    return mainchain_ancestors_rev::Iter(*this, txn, block, start_height);
  }

  // --- Mainchain records (mainchain.cpp) ---
  // Stores a header info with the block's archive height, total work, children entry, its
  // place among its parent's children and its skip list. The parent's header info must be
  // stored unless the parent is the all-zero hash (else NoMainHeaderInfo naming it).
  void put_main_header_info(WriteTxn& txn, const BlockHeaderInfo& info) const;
  // Stores a block info after its header info (else NoMainHeaderInfo) and its parent's block
  // info (else NoMainBlockInfo naming the parent), and judges the BMM commitment it carries
  // when the committed sidechain header is stored.
  void put_main_block_info(WriteTxn& txn, const MainBlockHash& block, const BlockInfo& info) const;
  void put_main_game_data(WriteTxn& txn, const MainBlockHash& block,
                          const game::MainGameData& data) const;
  // Reads the L1 block for the game (blocking, outside any transaction): none while the game
  // is off or below its start height. A fetch failure: FetchMainGameData over it.
  static std::optional<game::MainGameData> fetch_main_game_data(const BlockHeaderInfo& info);

  // --- Sidechain headers and bodies (blocks.cpp) ---
  // Stores a header with its height, successors, skip list and BMM results against the known
  // children of its `prev_main_hash`. InvalidPrevSideHash when the parent has no height;
  // NoMainBlockHash when `prev_main_hash` is unknown.
  void put_header(WriteTxn& txn, const Header& header) const;
  // Stores the body of a block whose header is stored (else NoHeader) with its transaction
  // inclusions, then makes the block and its descendants with bodies candidate tips as far as
  // their BMM results on the followed mainchain allow. The same body again changes nothing; a
  // different body for a block that has one is refused with ConflictingBody.
  void put_body(WriteTxn& txn, const BlockHash& block, const Body& body) const;
  // Removes the body (`body` is the one stored) and its inclusions, and retracts the block and
  // the candidate tips reachable below it through candidates.
  void delete_body(WriteTxn& txn, const BlockHash& block, const Body& body) const;
  void put_accumulator(WriteTxn& txn, const BlockHash& block, const Accumulator& accumulator) const;

  // --- Fork choice (fork_choice.cpp) ---
  // The verifying mainchain block with the greatest total work (equal work: the smallest hash
  // bytes); none without a Verified result. NoMainHeaderInfo for one without total work.
  std::optional<MainBlockHash> try_get_best_main_verification(const Txn& txn,
                                                              const BlockHash& block) const;
  // As above; none is NoBmmResult.
  MainBlockHash get_best_main_verification(const Txn& txn, const BlockHash& block) const;
  // The better of two tips (a copy of one of them), or none for identical tips and for two
  // different sidechain genesis tips.
  std::optional<Tip> better_tip(const Txn& txn, const Tip& a, const Tip& b) const;

  // --- Invalidation (invalidation.cpp) ---
  // Forgets the block and all its descendants (everything but their BMM results) and records
  // each hash as invalid.
  void invalidate_block(WriteTxn& txn, const BlockHash& block) const;
  bool invalidated_block(const Txn& txn, const BlockHash& block) const;

 private:
  template <class K, class V, class KC = util::db::DefaultCodec<K>,
            class VC = util::db::DefaultCodec<V>>
  using Db = util::db::Database<K, V, KC, VC>;
  using MainKey = encoding::MainHash;
  using SideKey = encoding::SideHash<BlockHash>;

  // The bytes of element `index` of a skip list (u64 count, then elements of `size` bytes)
  // stored under `key`, read in place. A missing list or one that does not decode throws
  // util::db::Error; a list too short for `index` is a broken invariant.
  static platform::codec::ByteView skip_element(const Txn& txn, const platform::lmdb::Database& db,
                                                platform::codec::ByteView key, uint64_t index,
                                                size_t size);
  // A block's skip-list entry `index`, its ancestor at distance 2^(index + 1).
  BlockHash skip(const Txn& txn, const BlockHash& block, uint64_t index) const;
  MainBlockHash main_skip(const Txn& txn, const MainBlockHash& block, uint64_t index) const;
  // The ancestor at distance n, for an n the caller knows to be within the block's height (no
  // height is read).
  BlockHash ancestor_within(const Txn& txn, const BlockHash& block, uint32_t n) const;
  MainBlockHash main_ancestor_within(const Txn& txn, const MainBlockHash& block, uint32_t n) const;
  // is_main_descendant for a descendant whose archive height the caller has read. NoMainHeight
  // for the ancestor.
  bool main_descends(const Txn& txn, const MainBlockHash& ancestor,
                     const MainBlockHash& descendant, uint32_t descendant_height) const;

  // Steps of put_header, put_body, delete_body and invalidate_block: BMM results, candidate
  // tips and transaction inclusions.
  void record_header_bmm_results(WriteTxn& txn, const BlockHash& block, const Header& header) const;
  void connect_candidates(WriteTxn& txn, const BlockHash& block, const Header& header) const;
  void retract_candidates(WriteTxn& txn, const BlockHash& block) const;
  // Takes `block` out of the inclusions of the body's transactions; a record left empty goes.
  void forget_inclusions(WriteTxn& txn, const BlockHash& block, const Body& body) const;
  BmmResult judge_commitment(const Txn& txn, const Header& header, const MainBlockHash& main_block,
                             const MainBlockHash& main_parent) const;

  // Of the highest block of `tip`'s chain (the tip stands at `tip_height`) whose anchor lies
  // strictly below `last_common` (at `last_common_height`) on its mainchain line: its height
  // and its anchor's archive height.
  struct PreFork {
    uint32_t height;
    uint32_t anchor_height;
  };
  std::optional<PreFork> pre_fork(const Txn& txn, const Tip& tip, uint32_t tip_height,
                                  const MainBlockHash& last_common,
                                  uint32_t last_common_height) const;
  // The total work of the block on `last_common`'s line one above the pre-fork block's anchor.
  Work pre_fork_anchor_work(const Txn& txn, const PreFork& pre_fork,
                            const MainBlockHash& last_common, uint32_t last_common_height) const;

  // The database handles, in creation order.
  struct Dbs {
    Db<util::db::UnitKey, halvern_types::Version> archive_version;
    Db<BlockHash, Accumulator, SideKey> accumulators;
    Db<BlockHash, uint32_t, SideKey> hash_to_height;
    Db<BlockHash, BmmResults, SideKey, encoding::BmmResultMap> bmm_results;
    Db<BlockHash, Body, SideKey> bodies;
    Db<BlockHash, std::vector<BlockHash>, SideKey> exponential_ancestors;
    Db<MainBlockHash, std::vector<MainBlockHash>, MainKey, encoding::MainHashList>
        exponential_main_ancestors;
    Db<BlockHash, Header, SideKey> headers;
    Db<BlockHash, platform::record::Unit, SideKey, encoding::UnitValue> invalid_blocks;
    Db<MainBlockHash, uint32_t, MainKey> main_hash_to_height;
    Db<MainBlockHash, BlockInfo, MainKey> main_block_infos;
    Db<MainBlockHash, game::MainGameData, MainKey> main_game_data;
    Db<MainBlockHash, BlockHeaderInfo, MainKey> main_header_infos;
    Db<MainBlockHash, MainHashSet, MainKey, encoding::MainHashes> main_successors;
    side_tips::SideTips side_tips;
    Db<std::optional<BlockHash>, std::set<BlockHash>> successors;
    Db<MainBlockHash, Work, MainKey, encoding::WorkValue> total_work;
    Db<Txid, std::map<BlockHash, uint32_t>, encoding::SideHash<Txid>> txid_to_inclusions;
  };

  explicit Archive(Dbs dbs) : db_(std::move(dbs)) {}

  Dbs db_;
};

}  // namespace halvern::archive
