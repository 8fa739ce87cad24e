// The node and private method groups: the catalogue entries, in registration order, and the
// server, client and document of each group.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/bitcoin/hashes.hpp"
#include "rpc-api/method.hpp"
#include "rpc-api/node/get_block.hpp"
#include "rpc-api/node/records.hpp"
#include "rpc-api/open_api.hpp"
#include "rpc-api/schema.hpp"
#include "types/address.hpp"
#include "types/block.hpp"
#include "types/block_index.hpp"
#include "types/hashes.hpp"
#include "types/mainchain_sync.hpp"
#include "types/mempool_tx.hpp"
#include "types/net/peer.hpp"
#include "types/transaction.hpp"
#include "types/util/mainchain_hash.hpp"
#include "types/withdrawal_bundle.hpp"

namespace halvern_app_rpc_api::node {

namespace ht = halvern_types;

// Each entry is an empty tag type that picks the overload of `call` or `handle`, with its
// parameters and result as nested types. This one has two parameters, so Params is written out
// instead of using the one-parameter macro.
struct ConnectBlock {
  QUORVEL_RPC_METHOD("connect_block",
                     "Connect a block template for which a BMM request was included in the\n"
                     "specified mainchain block. Returns `true` if it was accepted as the new\n"
                     "tip.");
  struct Params {
    ht::block::Block block;
    platform::bitcoin::BlockHash main_block_hash;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      // Parameters travel as a positional array in the order visited here, so swapping these two
      // lines changes the wire format even though the names stay the same.
      v("block", self.block);
      // The adapter writes the mainchain hash in display order, with its bytes reversed: a hash
      // whose first byte is 0xab and the rest zero ends in `ab` on the wire.
      v("main_block_hash", self.main_block_hash, ht::util::MainchainHash{});
    }
  };
  using Result = bool;
};

// A height beyond the tip is an ordinary answer, null, and not an error, because the result is
// optional.
struct GetBlockHash {
  QUORVEL_RPC_METHOD("get_block_hash",
                     "Get the block hash at the specified height in the active chain,\n"
                     "if it exists");
  QUORVEL_RPC_PARAM1(uint32_t, height);
  using Result = std::optional<ht::hashes::BlockHash>;
  using ResultSchema = schema::Optional<ht::hashes::BlockHash>;
};

// Unlike `get_block`, the result is not optional, so there is no null to stand for an unknown
// hash.
struct GetBlockIndex {
  QUORVEL_RPC_METHOD("get_block_index",
                     "Get the transaction ids, sizes and encodings of a block, with the\n"
                     "mainchain deposits and withdrawal bundle spends it applied");
  QUORVEL_RPC_PARAM1(ht::hashes::BlockHash, block_hash);
  using Result = ht::BlockIndex;
};

// Each applies the mainchain byte order to every element of the list. A block without any
// inclusion fits the type as an empty list, so no optional is needed.
struct GetBmmInclusions {
  QUORVEL_RPC_METHOD("get_bmm_inclusions",
                     "Get mainchain blocks that commit to a specified block hash");
  QUORVEL_RPC_PARAM1(ht::hashes::BlockHash, block_hash);
  using Result = std::vector<platform::bitcoin::BlockHash>;
  using ResultAdapter = platform::record::Each<ht::util::MainchainHash>;
};

// The adapter is named for the hash itself and also covers the optional around it: null reads back
// as an empty optional, and a present hash is reversed as in ConnectBlock.
struct GetBestMainchainBlockHash {
  QUORVEL_RPC_METHOD("get_best_mainchain_block_hash",
                     "Get the best mainchain block hash known by Halvern");
  using Params = NoParams;
  using Result = std::optional<platform::bitcoin::BlockHash>;
  using ResultAdapter = ht::util::MainchainHash;
  using ResultSchema = schema::Optional<ht::schema::BitcoinBlockHash>;
};

// There is no adapter here, in contrast to the mainchain variant above: the sidechain hash type
// brings its own JSON form. The two results must not be compared or swapped, as they name blocks
// of different chains.
struct GetBestSidechainBlockHash {
  QUORVEL_RPC_METHOD("get_best_sidechain_block_hash",
                     "Get the best sidechain block hash known by Halvern");
  using Params = NoParams;
  using Result = std::optional<ht::hashes::BlockHash>;
  using ResultSchema = schema::Optional<ht::hashes::BlockHash>;
};

struct GetStxos {
  QUORVEL_RPC_METHOD("get_stxos", "Get stxos for addresses");
  // A set holds an address at most once, so a handler never sees a repeated address and need not
  // guard against listing an output twice for that reason.
  QUORVEL_RPC_PARAM1(std::set<ht::address::Address>, addresses);
  using Result = std::vector<ht::transaction::output::Pointed<ht::transaction::SpentOutput>>;
};

struct GetTransaction {
  QUORVEL_RPC_METHOD("get_transaction", "Get transaction by txid");
  QUORVEL_RPC_PARAM1(ht::hashes::Txid, txid);
  using Result = std::optional<GetTransactionResponse>;
};

// Takes the same kind of address set as GetStxos, but returns outputs with the default Pointed
// argument where GetStxos names SpentOutput.
struct GetUtxos {
  QUORVEL_RPC_METHOD("get_utxos", "Get utxos for addresses");
  QUORVEL_RPC_PARAM1(std::set<ht::address::Address>, addresses);
  using Result = std::vector<ht::transaction::output::Pointed<>>;
};

// Null is the answer for an M6id without a bundle, so callers have to test for it before reading
// the response.
struct GetWithdrawalBundle {
  QUORVEL_RPC_METHOD("get_withdrawal_bundle", "Get withdrawal bundle by M6id");
  QUORVEL_RPC_PARAM1(ht::hashes::M6id, m6id);
  using Result = std::optional<GetWithdrawalBundleResponse>;
};

// The count is a plain number, so a node without blocks has no null to answer with, unlike
// `game_state`.
struct Getblockcount {
  QUORVEL_RPC_METHOD("getblockcount", "Get the current block count");
  using Params = NoParams;
  using Result = uint32_t;
};

// The optional separates "no failed bundle" from a height: null means none, while 0 is a real
// height.
struct LatestFailedWithdrawalBundleHeight {
  QUORVEL_RPC_METHOD("latest_failed_withdrawal_bundle_height",
                     "Get the height of the latest failed withdrawal bundle");
  using Params = NoParams;
  using Result = std::optional<uint32_t>;
};

struct ListMempool {
  QUORVEL_RPC_METHOD("list_mempool",
                     "List the transactions the mempool holds, in no particular order.");
  using Params = NoParams;
  using Result = std::vector<ht::MempoolTx>;
};

struct ListPeers {
  QUORVEL_RPC_METHOD("list_peers", "List peers");
  using Params = NoParams;
  using Result = std::vector<ht::net::peer::Peer>;
};

// Has the result type of GetUtxos but no address filter, so the answer is a single list that grows
// with the whole UTXO set.
struct ListUtxos {
  QUORVEL_RPC_METHOD("list_utxos", "List all UTXOs");
  using Params = NoParams;
  using Result = std::vector<ht::transaction::output::Pointed<>>;
};

struct MainchainSyncProgress {
  QUORVEL_RPC_METHOD("mainchain_sync_progress",
                     "Get the progress of the startup sync with the mainchain");
  using Params = NoParams;
  using Result = ht::MainchainSyncProgress;
};

// At most one bundle can be returned, and null says that none is pending.
struct PendingWithdrawalBundle {
  QUORVEL_RPC_METHOD("pending_withdrawal_bundle",
                     "Get pending withdrawal bundle");
  using Params = NoParams;
  using Result = std::optional<ht::WithdrawalBundle>;
};

// The result is free-form JSON, so its shape is told only by the description and no C++ record
// enforces it. Null for an unknown block is part of that JSON value and not an empty optional.
struct GetBlockIds {
  QUORVEL_RPC_METHOD("get_block_ids",
      "Quorvel: the ids a block gives its coins: its coinbase txid and each transaction's txid, "
      "in the\nblock's order. Null if the node has no such block. For a server that keeps an "
      "address's history.");
  QUORVEL_RPC_PARAM1(ht::hashes::BlockHash, block_hash);
  using Result = JsonValue;
};

// As with GetBlockIds, the field names exist only in the text, so a server that renames a field
// has to change this description with it.
struct GameState {
  QUORVEL_RPC_METHOD("game_state",
      "Quorvel: the game at the tip: L1 height processed, clock, round, deadline, price, pot, "
      "bonus pool\nand current streak. `left` is the counted blocks left on the clock; "
      "`next_left` and `next_step_ppm`\nare the blocks left as the next counted L1 block is "
      "counted and the price step it applies if it\nholds a buy (parts per million). `preview` "
      "is the same for the game run on to the L1 tip.\n`fork_height` and "
      "`coin_deposits_height` are the activation heights this node was started with.\nNull "
      "before the first block.");
  using Params = NoParams;
  using Result = JsonValue;
};

// The key is an ordinary string, so its 64-character hex form is a rule of the description and not
// of the parameter type.
struct GameAccount {
  QUORVEL_RPC_METHOD("game_account",
      "Quorvel: one game account, by its account key (64 hex characters): spendable balance in "
      "sats\n(dividends included), keys held this round, and last accepted nonce. Null if it "
      "has none.");
  QUORVEL_RPC_PARAM1(std::string, account_key);
  using Result = JsonValue;
};

// Served as "sidechain_wealth", documented as "sidechain_wealth_sats".
struct SidechainWealthSats {
  // The three constants are spelled out because the two names differ. Clients send `kWire`, so
  // changing it breaks callers, while `kOperation` is the documented name.
  static constexpr std::string_view kOperation = "sidechain_wealth_sats";
  static constexpr std::string_view kWire = "sidechain_wealth";
  static constexpr std::string_view kDescription = "Get total sidechain wealth";
  using Params = NoParams;
  using Result = uint64_t;
};

// The parameter is a transaction together with its authorizations, so signing has to happen before
// this call. The result is a bare txid, which leaves no value to report a refusal with; that has
// to be an error.
struct SubmitTransaction {
  QUORVEL_RPC_METHOD("submit_transaction", "Verify and broadcast a transaction");
  QUORVEL_RPC_PARAM1(ht::transaction::Authorized<ht::transaction::Transaction>, transaction);
  using Result = ht::hashes::Txid;
};

using Methods = std::tuple<ConnectBlock, GetBlockHash, GetBlockIndex, GetBmmInclusions,
                           GetBestMainchainBlockHash, GetBestSidechainBlockHash, GetStxos,
                           GetTransaction, GetUtxos, GetWithdrawalBundle, Getblockcount,
                           LatestFailedWithdrawalBundleHeight, ListMempool, ListPeers, ListUtxos,
                           MainchainSyncProgress, PendingWithdrawalBundle, GetBlockIds, GameState,
                           GameAccount, SidechainWealthSats, SubmitTransaction>;

// Covers the full list, including GetBlockIds. `get_block` is not part of it: its group has a
// server of its own, so a node that offers both must register both.
class RpcServer : public ServerOf<Methods> {};
// Every node method but `get_block_ids`, which no client calls.
using ClientMethods =
    std::tuple<ConnectBlock, GetBlockHash, GetBlockIndex, GetBmmInclusions,
               GetBestMainchainBlockHash, GetBestSidechainBlockHash, GetStxos, GetTransaction,
               GetUtxos, GetWithdrawalBundle, Getblockcount, LatestFailedWithdrawalBundleHeight,
               ListMempool, ListPeers, ListUtxos, MainchainSyncProgress, PendingWithdrawalBundle,
               GameState, GameAccount, SidechainWealthSats, SubmitTransaction>;
// The list above is kept by hand next to Methods, so a new method reaches clients only once it is
// added to both. The inherited constructor takes the transport that carries the calls.
class RpcClient : public ClientOf<ClientMethods> {
 public:
  using ClientOf::ClientOf;
};

struct RpcDoc {
  // A new document: the 22 node methods and their 29 components, with the get_block document
  // merged in (23 paths, 36 components).
  static open_api::Document openapi();
};

// The private group: administration.
struct ConnectPeer {
  // The explicit void ResultSchema sets this entry and the next three apart from Stop, which
  // declares none. These are ordinary requests, and their clients wait for an answer.
  QUORVEL_RPC_METHOD("connect_peer", "Connect to a peer");
  QUORVEL_RPC_PARAM1(ht::net::peer::Address, addr);
  using Result = void;
  using ResultSchema = void;
};

struct ForgetPeer {
  QUORVEL_RPC_METHOD("forget_peer",
                     "Delete peer from known_peers DB.\nConnections to the peer are not "
                     "terminated.");
  QUORVEL_RPC_PARAM1(ht::net::peer::Address, addr);
  using Result = void;
  using ResultSchema = void;
};

// Nothing is returned about the outcome, so a caller who wants the new tip has to ask for it
// afterwards, for example with `get_best_sidechain_block_hash`.
struct InvalidateBlock {
  QUORVEL_RPC_METHOD("invalidate_block",
                     "Invalidate a block, potentially re-orging to a valid ancestor of\nthe "
                     "current tip.");
  QUORVEL_RPC_PARAM1(ht::hashes::BlockHash, block_hash);
  using Result = void;
  using ResultSchema = void;
};

// The void result has no flag to say whether the mempool held the transaction.
struct RemoveFromMempool {
  QUORVEL_RPC_METHOD("remove_from_mempool", "Remove a tx from the mempool");
  QUORVEL_RPC_PARAM1(ht::hashes::Txid, txid);
  using Result = void;
  using ResultSchema = void;
};

// Declares no result type (its document has "responses" {}); clients send it as a
// notification.
struct Stop {
  QUORVEL_RPC_METHOD("stop", "Stop the node");
  using Params = NoParams;
  using Result = void;
  // The flag makes the client send the call and read no answer, so whatever the server replies,
  // even a stray value, cannot raise a decoding error. It also means that the caller gets no
  // confirmation.
  static constexpr bool kNotification = true;
};

using PrivateMethods =
    std::tuple<ConnectPeer, ForgetPeer, InvalidateBlock, RemoveFromMempool, Stop>;

// A class separate from RpcServer, so the administrative methods can be registered apart from the
// node ones.
class PrivateRpcServer : public ServerOf<PrivateMethods> {};
// Uses the same list as the server, so a method added to PrivateMethods appears on both sides at
// once.
class PrivateRpcClient : public ClientOf<PrivateMethods> {
 public:
  using ClientOf::ClientOf;
};

// This document is not merged into the one from RpcDoc, so the administrative methods do not show
// up there.
struct PrivateRpcDoc {
  // A new document: the 5 private methods, no components.
  static open_api::Document openapi();
};

}  // namespace halvern_app_rpc_api::node
