// The chain and mempool methods: thin reads of the node, reshaped into the catalogue's records.
// Point reads run inline; whole-table scans go to the blocking pool.
#include <nlohmann/json.hpp>

#include "app/rpc_server/jobs.hpp"
#include "app/rpc_server/server_impl.hpp"
#include "platform/bitcoin/hex.hpp"

namespace quorvel_node::rpc_server {

namespace {

using ht::transaction::Transaction;
using ht::transaction::output::Pointed;

// A transaction's canonical encoding: its size and lower-case hex. Throws EncodeError.
std::pair<uint64_t, std::string> canonical(const Transaction& tx) {
  // Size and hex come from the same encoding, so they can't disagree. The size counts bytes, not
  // digits: a 250-byte transaction gives 250 and a string of 500 digits.
  platform::codec::Bytes bytes = tx.canonical_bytes();
  return {bytes.size(), platform::bitcoin::hex_encode(bytes)};
}

// Turns a map keyed by outpoint into a list, in the map's ascending key order. The map is taken by
// value so that the outputs can be moved out of it; the outpoints are const keys and are copied.
template <class T>
std::vector<Pointed<T>> pointed(std::map<ht::transaction::outpoint::OutPoint, T> entries) {
  std::vector<Pointed<T>> out;
  out.reserve(entries.size());
  for (auto& [outpoint, output] : entries) out.push_back({outpoint, std::move(output)});
  return out;
}

}  // namespace

awaitable<std::optional<ht::hashes::BlockHash>> NodeHandlers::handle(nm::GetBlockHash, nm::GetBlockHash::Params p) {
  // Answers an empty optional as it comes; only a throw from the node makes the call fail.
  co_return app_.node->try_get_block_hash(p.height);
}

awaitable<ht::BlockIndex> NodeHandlers::handle(nm::GetBlockIndex, nm::GetBlockIndex::Params p) {
  // The body first: an unknown block fails on its missing body, not on its height.
  ht::block::body::Body body = app_.node->get_body(p.block_hash);
  // Built up in three passes: transactions in body order, then deposits, then bundle spends. An
  // EncodeError from any transaction fails the whole call, so a partly filled index is not
  // answered.
  ht::BlockIndex index;
  for (const Transaction& tx : body.transactions) {
    auto [size, raw] = canonical(tx);
    index.txs.push_back({tx.txid(), size, std::move(raw)});
  }
  // A second read of the node, made only once the body was found and encoded. `events` is a local
  // of this handler, so the deposit outputs can be moved out of it.
  ht::BlockIndexEvents events = app_.node->get_block_index_events(p.block_hash);
  for (auto& [outpoint, output] : events.deposits) index.deposits.push_back({outpoint, std::move(output)});
  for (auto& [outpoint, m6id] : events.bundle_spends) index.bundle_spends.push_back({outpoint, m6id});
  co_return index;
}

awaitable<std::vector<platform::bitcoin::BlockHash>> NodeHandlers::handle(nm::GetBmmInclusions,
                                                                          nm::GetBmmInclusions::Params p) {
  // Runs inline in the request's task, with no hop to the blocking pool; an error from the node
  // reaches the caller unchanged.
  co_return app_.node->get_bmm_inclusions(p.block_hash);
}

awaitable<std::optional<platform::bitcoin::BlockHash>> NodeHandlers::handle(nm::GetBestMainchainBlockHash,
                                                                            api::NoParams) {
  std::optional<ht::hashes::BlockHash> tip = app_.node->try_get_tip();
  // Without a tip there is no block to ask about, so the answer is null and
  // get_best_main_verification is not called.
  if (!tip) co_return std::nullopt;
  co_return app_.node->get_best_main_verification(*tip);
}

awaitable<std::optional<ht::hashes::BlockHash>> NodeHandlers::handle(nm::GetBestSidechainBlockHash, api::NoParams) {
  // The same tip that GetBestMainchainBlockHash starts from, answered directly; null while there
  // is none.
  co_return app_.node->try_get_tip();
}

awaitable<std::vector<Pointed<ht::transaction::SpentOutput>>> NodeHandlers::handle(nm::GetStxos,
                                                                                  nm::GetStxos::Params p) {
  // The scan may still run after this handler's frame is gone, so it owns the address list and its
  // copy of `node` and touches neither `p` nor `app_`. The reshaping by pointed() happens inside
  // the job too, which keeps that work off the request's executor.
  auto scan = [node = app_.node, addresses = std::move(p.addresses)] {
    return pointed(node->get_stxos_by_addresses(addresses));
  };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(scan));
}

awaitable<std::optional<nm::GetTransactionResponse>> NodeHandlers::handle(nm::GetTransaction,
                                                                          nm::GetTransaction::Params p) {
  auto found = app_.node->try_get_transaction(p.txid);
  // An unknown transaction is a null answer, not an error.
  if (!found) co_return std::nullopt;
  co_return nm::GetTransactionResponse{std::move(found->first), found->second};
}

awaitable<std::vector<Pointed<>>> NodeHandlers::handle(nm::GetUtxos, nm::GetUtxos::Params p) {
  // Same shape as the scan in GetStxos, over the unspent outputs: the closure owns what it reads
  // because the job may outlive the request.
  auto scan = [node = app_.node, addresses = std::move(p.addresses)] {
    return pointed(node->get_utxos_by_addresses(addresses));
  };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(scan));
}

awaitable<std::optional<nm::GetWithdrawalBundleResponse>> NodeHandlers::handle(nm::GetWithdrawalBundle,
                                                                               nm::GetWithdrawalBundle::Params p) {
  auto found = app_.node->try_get_withdrawal_bundle_status(p.m6id);
  // No status for this m6id gives null; otherwise both halves of the found pair go into the
  // response.
  if (!found) co_return std::nullopt;
  co_return nm::GetWithdrawalBundleResponse{std::move(found->first), found->second};
}

awaitable<uint32_t> NodeHandlers::handle(nm::Getblockcount, api::NoParams) {
  std::optional<uint32_t> height = app_.node->try_get_height();
  // Heights start at 0, so the count is one more than the tip's height: a chain holding only block
  // 0 answers 1, a tip at height 41 answers 42. With no tip at all the answer is 0, which keeps an
  // empty chain apart from a chain of one block.
  co_return height ? *height + 1 : 0;
}

awaitable<std::optional<uint32_t>> NodeHandlers::handle(nm::LatestFailedWithdrawalBundleHeight, api::NoParams) {
  co_return app_.node->get_latest_failed_withdrawal_bundle_height();
}

awaitable<std::vector<ht::MempoolTx>> NodeHandlers::handle(nm::ListMempool, api::NoParams) {
  // Encoding and hashing every mempool transaction is done inside the job along with the read, so
  // a large mempool does not hold up the request's executor. One EncodeError fails the whole
  // listing.
  auto scan = [node = app_.node] {
    std::vector<ht::MempoolTx> out;
    for (auto& authorized : node->get_all_transactions()) {
      // Size, hex and id must be taken before the transaction is moved into the record below;
      // afterwards `authorized.transaction` is in a moved-from state.
      auto [size, raw] = canonical(authorized.transaction);
      ht::hashes::Txid txid = authorized.transaction.txid();
      out.push_back({txid, size, std::move(raw), std::move(authorized.transaction)});
    }
    return out;
  };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(scan));
}

awaitable<std::vector<ht::net::peer::Peer>> NodeHandlers::handle(nm::ListPeers, api::NoParams) {
  co_return app_.node->get_active_peers();
}

awaitable<std::vector<Pointed<>>> NodeHandlers::handle(nm::ListUtxos, api::NoParams) {
  // Takes no address filter, so the answer grows with the whole table; hence the blocking pool.
  auto scan = [node = app_.node] { return pointed(node->get_all_utxos()); };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(scan));
}

awaitable<ht::MainchainSyncProgress> NodeHandlers::handle(nm::MainchainSyncProgress, api::NoParams) {
  co_return app_.node->mainchain_sync_progress();
}

awaitable<std::optional<ht::WithdrawalBundle>> NodeHandlers::handle(nm::PendingWithdrawalBundle, api::NoParams) {
  co_return app_.node->try_get_pending_withdrawal_bundle_only();
}

awaitable<api::JsonValue> NodeHandlers::handle(nm::GetBlockIds, nm::GetBlockIds::Params p) {
  std::optional<ht::block::Header> header = app_.node->try_get_header(p.block_hash);
  // JsonValue carries text that is already serialized, so null is written out as a literal.
  if (!header) co_return api::JsonValue{"null"};
  // Reached only for a block whose header is known. A missing body throws here instead of giving
  // null.
  ht::block::body::Body body = app_.node->get_body(p.block_hash);
  // ordered_json keeps insertion order, so "coinbase_txid" is written before "txids"; reordering
  // the assignments changes the text.
  nlohmann::ordered_json out;
  out["coinbase_txid"] = header->compute_coinbase_txid().to_string();
  // Set to an empty array before the loop, so that a block without transactions still answers []
  // rather than lacking the member.
  out["txids"] = nlohmann::ordered_json::array();
  for (const Transaction& tx : body.transactions) out["txids"].push_back(tx.txid().to_string());
  co_return api::JsonValue{out.dump()};
}

awaitable<uint64_t> NodeHandlers::handle(nm::SidechainWealthSats, api::NoParams) {
  co_return app_.node->get_sidechain_wealth();
}

awaitable<ht::hashes::Txid> NodeHandlers::handle(nm::SubmitTransaction, nm::SubmitTransaction::Params p) {
  ht::transaction::Authorized<Transaction> transaction = std::move(p.transaction);
  // The id is computed up front but answered only after the submission has finished. If
  // submit_transaction throws, the caller gets that error and no id.
  ht::hashes::Txid txid = transaction.transaction.txid();
  // `transaction` is passed as an lvalue and stays in this coroutine's frame until the awaited
  // operation is done, so don't turn it into a temporary.
  auto submit = app_.submit_transaction(transaction);
  co_await std::move(submit);
  co_return txid;
}

awaitable<std::optional<ht::block::Block>> NodeHandlers::handle(gb::GetBlock<false>, gb::GetBlock<false>::Params p) {
  std::optional<ht::block::Header> header = app_.node->try_get_header(p.block_hash);
  // The header decides whether the block exists: no header gives null, while a header whose body
  // can't be read is an error from get_body.
  if (!header) co_return std::nullopt;
  co_return ht::block::Block{std::move(*header), app_.node->get_body(p.block_hash)};
}

awaitable<std::optional<gb::BlockVerbose>> NodeHandlers::handle(gb::GetBlock<true>, gb::GetBlock<true>::Params p) {
  std::optional<ht::block::Header> header = app_.node->try_get_header(p.block_hash);
  if (!header) co_return std::nullopt;
  // Reads as GetBlock<false> does, with the same null rule, then reshapes the assembled block with
  // BlockVerbose::of.
  co_return gb::BlockVerbose::of(ht::block::Block{std::move(*header), app_.node->get_body(p.block_hash)});
}

}  // namespace quorvel_node::rpc_server
