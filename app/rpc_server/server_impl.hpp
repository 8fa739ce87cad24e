// The handler types of the node's methods. Each holds one clone of `App`.
//
// `NodeHandlers` serves the node group (reads, `connect_block`, `submit_transaction`, the two
// public game reads) and `get_block`; `FullHandlers` adds the administration and wallet groups.
// `RpcServerImpl<false>` (public listener of two) and `RpcServerImpl<true>` (single listener,
// private listener) add `openapi_schema` describing what they serve; `PrivateOnlyRpcServerImpl`
// gives the private listener of two its own `openapi_schema`.
//
// Point reads run inline in the request's task; writes and whole-table scans go to the blocking
// pool; block production and the game's App operations run on App's pinned pool.
#pragma once

#include <type_traits>

#include "app/app/app.hpp"
#include "rpc-api/node.hpp"
#include "rpc-api/node/get_block.hpp"
#include "rpc-api/open_api.hpp"
#include "rpc-api/wallet.hpp"

namespace quorvel_node::rpc_server {

namespace api = halvern_app_rpc_api;
namespace nm = halvern_app_rpc_api::node;
namespace wm = halvern_app_rpc_api::wallet;
namespace gb = halvern_app_rpc_api::node::get_block;
namespace ht = halvern_types;
using boost::asio::awaitable;

class NodeHandlers : public nm::RpcServer, public gb::untyped::FromTyped {
 public:
  explicit NodeHandlers(const app::App& app) : app_(app) {}
  using nm::RpcServer::handle;
  using gb::untyped::FromTyped::handle;

  // Block production (production_methods.cpp).
  awaitable<bool> handle(nm::ConnectBlock, nm::ConnectBlock::Params p) override;
  // Chain and mempool (chain_methods.cpp).
  awaitable<std::optional<ht::hashes::BlockHash>> handle(nm::GetBlockHash, nm::GetBlockHash::Params p) override;
  awaitable<ht::BlockIndex> handle(nm::GetBlockIndex, nm::GetBlockIndex::Params p) override;
  awaitable<std::vector<platform::bitcoin::BlockHash>> handle(nm::GetBmmInclusions,
                                                              nm::GetBmmInclusions::Params p) override;
  awaitable<std::optional<platform::bitcoin::BlockHash>> handle(nm::GetBestMainchainBlockHash,
                                                                api::NoParams) override;
  awaitable<std::optional<ht::hashes::BlockHash>> handle(nm::GetBestSidechainBlockHash, api::NoParams) override;
  awaitable<std::vector<ht::transaction::output::Pointed<ht::transaction::SpentOutput>>> handle(
      nm::GetStxos, nm::GetStxos::Params p) override;
  awaitable<std::optional<nm::GetTransactionResponse>> handle(nm::GetTransaction,
                                                              nm::GetTransaction::Params p) override;
  awaitable<std::vector<ht::transaction::output::Pointed<>>> handle(nm::GetUtxos, nm::GetUtxos::Params p) override;
  awaitable<std::optional<nm::GetWithdrawalBundleResponse>> handle(nm::GetWithdrawalBundle,
                                                                   nm::GetWithdrawalBundle::Params p) override;
  awaitable<uint32_t> handle(nm::Getblockcount, api::NoParams) override;
  awaitable<std::optional<uint32_t>> handle(nm::LatestFailedWithdrawalBundleHeight, api::NoParams) override;
  awaitable<std::vector<ht::MempoolTx>> handle(nm::ListMempool, api::NoParams) override;
  awaitable<std::vector<ht::net::peer::Peer>> handle(nm::ListPeers, api::NoParams) override;
  awaitable<std::vector<ht::transaction::output::Pointed<>>> handle(nm::ListUtxos, api::NoParams) override;
  awaitable<ht::MainchainSyncProgress> handle(nm::MainchainSyncProgress, api::NoParams) override;
  awaitable<std::optional<ht::WithdrawalBundle>> handle(nm::PendingWithdrawalBundle, api::NoParams) override;
  awaitable<api::JsonValue> handle(nm::GetBlockIds, nm::GetBlockIds::Params p) override;
  awaitable<uint64_t> handle(nm::SidechainWealthSats, api::NoParams) override;
  awaitable<ht::hashes::Txid> handle(nm::SubmitTransaction, nm::SubmitTransaction::Params p) override;
  awaitable<std::optional<ht::block::Block>> handle(gb::GetBlock<false>, gb::GetBlock<false>::Params p) override;
  awaitable<std::optional<gb::BlockVerbose>> handle(gb::GetBlock<true>, gb::GetBlock<true>::Params p) override;
  // Game reads (game_methods.cpp).
  awaitable<api::JsonValue> handle(nm::GameState, api::NoParams) override;
  awaitable<api::JsonValue> handle(nm::GameAccount, nm::GameAccount::Params p) override;

 protected:
  app::App app_;
};

class FullHandlers : public NodeHandlers, public nm::PrivateRpcServer, public wm::RpcServer {
 public:
  // Not an inherited constructor: g++ 12 destroys an inherited constructor's by-value argument
  // twice.
  explicit FullHandlers(const app::App& app) : NodeHandlers(app) {}
  using NodeHandlers::handle;
  using nm::PrivateRpcServer::handle;
  using wm::RpcServer::handle;

  // Administration (admin_methods.cpp).
  awaitable<void> handle(nm::ConnectPeer, nm::ConnectPeer::Params p) override;
  awaitable<void> handle(nm::ForgetPeer, nm::ForgetPeer::Params p) override;
  awaitable<void> handle(nm::InvalidateBlock, nm::InvalidateBlock::Params p) override;
  awaitable<void> handle(nm::RemoveFromMempool, nm::RemoveFromMempool::Params p) override;
  // Answers null; the adapter stops the server once the answer is written.
  awaitable<void> handle(nm::Stop, api::NoParams) override;
  // Wallet (wallet_methods.cpp).
  awaitable<ht::wallet::Balance> handle(wm::Balance, api::NoParams) override;
  awaitable<platform::bitcoin::Txid> handle(wm::CreateDeposit, wm::CreateDeposit::Params p) override;
  awaitable<ht::hashes::Txid> handle(wm::CreateTransfer, wm::CreateTransfer::Params p) override;
  awaitable<ht::hashes::Txid> handle(wm::CreateTransferMany, wm::CreateTransferMany::Params p) override;
  awaitable<ht::hashes::Txid> handle(wm::CreateWithdrawal, wm::CreateWithdrawal::Params p) override;
  awaitable<std::string> handle(wm::FormatDepositAddress, wm::FormatDepositAddress::Params p) override;
  awaitable<std::string> handle(wm::GenerateMnemonic, api::NoParams) override;
  awaitable<ht::address::Address> handle(wm::GetNewAddress, api::NoParams) override;
  awaitable<std::vector<ht::address::Address>> handle(wm::GetWalletAddresses, api::NoParams) override;
  awaitable<std::vector<ht::transaction::output::Pointed<>>> handle(wm::GetWalletUtxos, api::NoParams) override;
  awaitable<void> handle(wm::SetSeedFromMnemonic, wm::SetSeedFromMnemonic::Params p) override;
  awaitable<ht::transaction::Authorized<ht::transaction::Transaction>> handle(
      wm::SignTransaction, wm::SignTransaction::Params p) override;
  // Block production (production_methods.cpp).
  awaitable<wm::GetBlockTemplateResponse> handle(wm::GetBlockTemplate, api::NoParams) override;
  awaitable<void> handle(wm::Mine, wm::Mine::Params p) override;
  // Game (game_methods.cpp).
  awaitable<api::JsonValue> handle(wm::GameMyAccount, api::NoParams) override;
  awaitable<api::JsonValue> handle(wm::GameBuy, wm::GameBuy::Params p) override;
  awaitable<api::JsonValue> handle(wm::GameCashout, wm::GameCashout::Params p) override;
  awaitable<api::JsonValue> handle(wm::GameSignBuy, wm::GameSignBuy::Params p) override;
  awaitable<api::JsonValue> handle(wm::GameSignCashout, wm::GameSignCashout::Params p) override;
  awaitable<std::string> handle(wm::GameDeposit, wm::GameDeposit::Params p) override;
  awaitable<ht::hashes::Txid> handle(wm::GameFund, wm::GameFund::Params p) override;
};

// B = false: the public variant; B = true: the full variant.
template <bool B>
class RpcServerImpl final : public std::conditional_t<B, FullHandlers, NodeHandlers>,
                            public api::open_api::RpcServer {
  using Base = std::conditional_t<B, FullHandlers, NodeHandlers>;

 public:
  explicit RpcServerImpl(const app::App& app) : Base(app) {}
  using Base::handle;
  using api::open_api::RpcServer::handle;
  // The document of the methods this variant serves (tables.cpp).
  awaitable<api::JsonValue> handle(api::open_api::OpenapiSchema, api::NoParams) override;
};

class PrivateOnlyRpcServerImpl final : public api::open_api::RpcServer {
 public:
  // The open_api, private and wallet documents merged (tables.cpp).
  awaitable<api::JsonValue> handle(api::open_api::OpenapiSchema, api::NoParams) override;
};

}  // namespace quorvel_node::rpc_server
