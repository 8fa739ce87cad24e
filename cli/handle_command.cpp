#include "cli/handle_command.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "cli/json_parser.hpp"
#include "platform/jsonrpc/client.hpp"
#include "rpc-api/node.hpp"
#include "rpc-api/open_api.hpp"
#include "rpc-api/wallet.hpp"
#include "types/block.hpp"

namespace halvern_app_cli_lib {
namespace {

namespace asio = boost::asio;
namespace api = halvern_app_rpc_api;
namespace rn = halvern_app_rpc_api::node;
namespace rw = halvern_app_rpc_api::wallet;
using api::ParamsOf;
using api::ResultOf;

// The four client groups over one transport.
struct Clients {
  explicit Clients(const api::Transport& t) : node(t), private_(t), wallet(t), plain_block(t), verbose_block(t) {}
  rn::RpcClient node;
  rn::PrivateRpcClient private_;
  rw::RpcClient wallet;
  rn::get_block::RpcClient<false> plain_block;
  rn::get_block::RpcClient<true> verbose_block;
};

// One stub call; a result that does not decode is the client's parse error.
template <class Client, class M>
asio::awaitable<ResultOf<M>> call(Client& client, M method, ParamsOf<M> params = {}) {
  try {
    if constexpr (std::is_void_v<ResultOf<M>>) {
      co_await client.call(method, std::move(params));
    } else {
      co_return co_await client.call(method, std::move(params));
    }
  } catch (const platform::json::Error&) {
    platform::jsonrpc::ClientError::throw_parse_error();
  }
}

// Pretty JSON of a record in its own writer's member order.
template <class M>
std::string pretty(const ResultOf<M>& result) {
  return api::write_result<M>(result, true);
}

// Pretty JSON of a generic value, object members in ascending byte order of their names.
std::string sorted(const api::JsonValue& value) { return nlohmann::json::parse(value.text).dump(2); }

std::set<ht::address::Address> as_set(const std::vector<ht::address::Address>& addresses) {
  return {addresses.begin(), addresses.end()};
}

using Text = asio::awaitable<std::string>;

// The phrase read from standard input, without the line break and blanks around it.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

struct Executor {
  Clients& c;
  const std::function<std::string()>& read_stdin;

  Text operator()(Balance) { co_return pretty<rw::Balance>(co_await call(c.wallet, rw::Balance{})); }
  Text operator()(ConnectBlock x) {
    // The block text is read before anything is sent; its error is the JSON reader's.
    auto block = parse_json_argument<ht::block::Block>(x.block);
    const bool accepted = co_await call(c.node, rn::ConnectBlock{}, {std::move(block), x.main_block_hash});
    co_return accepted ? "true" : "false";
  }
  Text operator()(ConnectPeer x) {
    co_await call(c.private_, rn::ConnectPeer{}, {x.addr});
    co_return "";
  }
  Text operator()(CreateDeposit x) {
    co_return (co_await call(c.wallet, rw::CreateDeposit{}, {x.address, x.value_sats, x.fee_sats})).to_string();
  }
  Text operator()(CreateTransfer x) {
    co_return (co_await call(c.wallet, rw::CreateTransfer{}, {x.dest, x.value_sats, x.fee_sats})).to_string();
  }
  Text operator()(CreateTransferMany x) {
    co_return (co_await call(c.wallet, rw::CreateTransferMany{}, {std::move(x.dests), x.fee_sats})).to_string();
  }
  Text operator()(CreateWithdrawal x) {
    co_return (co_await call(c.wallet, rw::CreateWithdrawal{},
                             {x.mainchain_address, x.amount_sats, x.fee_sats, x.mainchain_fee_sats}))
        .to_string();
  }
  Text operator()(FormatDepositAddress x) { co_return co_await call(c.wallet, rw::FormatDepositAddress{}, {x.address}); }
  Text operator()(ForgetPeer x) {
    co_await call(c.private_, rn::ForgetPeer{}, {x.addr});
    co_return "";
  }
  Text operator()(GenerateMnemonic) { co_return co_await call(c.wallet, rw::GenerateMnemonic{}); }
  Text operator()(GetBestMainchainBlockHash) {
    co_return pretty<rn::GetBestMainchainBlockHash>(co_await call(c.node, rn::GetBestMainchainBlockHash{}));
  }
  Text operator()(GetBestSidechainBlockHash) {
    co_return pretty<rn::GetBestSidechainBlockHash>(co_await call(c.node, rn::GetBestSidechainBlockHash{}));
  }
  Text operator()(GetBlock x) {
    if (x.verbose.value_or(false)) {
      using M = rn::get_block::GetBlock<true>;
      co_return pretty<M>(co_await call(c.verbose_block, M{}, {x.block_hash, {}}));
    }
    using M = rn::get_block::GetBlock<false>;
    co_return pretty<M>(co_await call(c.plain_block, M{}, {x.block_hash, {}}));
  }
  Text operator()(GetBlockcount) { co_return std::to_string(co_await call(c.node, rn::Getblockcount{})); }
  Text operator()(GetBlockHash x) {
    co_return pretty<rn::GetBlockHash>(co_await call(c.node, rn::GetBlockHash{}, {x.height}));
  }
  Text operator()(GetBlockIndex x) {
    co_return pretty<rn::GetBlockIndex>(co_await call(c.node, rn::GetBlockIndex{}, {x.block_hash}));
  }
  Text operator()(GetBlockTemplate) {
    co_return pretty<rw::GetBlockTemplate>(co_await call(c.wallet, rw::GetBlockTemplate{}));
  }
  Text operator()(GetBmmInclusions x) {
    co_return pretty<rn::GetBmmInclusions>(co_await call(c.node, rn::GetBmmInclusions{}, {x.block_hash}));
  }
  Text operator()(GetNewAddress) { co_return (co_await call(c.wallet, rw::GetNewAddress{})).as_base58(); }
  Text operator()(GetStxos x) {
    co_return pretty<rn::GetStxos>(co_await call(c.node, rn::GetStxos{}, {as_set(x.addresses)}));
  }
  Text operator()(GetTransaction x) {
    co_return pretty<rn::GetTransaction>(co_await call(c.node, rn::GetTransaction{}, {x.txid}));
  }
  Text operator()(GetUtxos x) {
    co_return pretty<rn::GetUtxos>(co_await call(c.node, rn::GetUtxos{}, {as_set(x.addresses)}));
  }
  Text operator()(GetWalletAddresses) {
    co_return pretty<rw::GetWalletAddresses>(co_await call(c.wallet, rw::GetWalletAddresses{}));
  }
  Text operator()(GetWalletUtxos) {
    co_return pretty<rw::GetWalletUtxos>(co_await call(c.wallet, rw::GetWalletUtxos{}));
  }
  Text operator()(GetWithdrawalBundle x) {
    co_return pretty<rn::GetWithdrawalBundle>(co_await call(c.node, rn::GetWithdrawalBundle{}, {x.m6id}));
  }
  Text operator()(InvalidateBlock x) {
    co_await call(c.private_, rn::InvalidateBlock{}, {x.block_hash});
    co_return "";
  }
  Text operator()(LatestFailedWithdrawalBundleHeight) {
    co_return pretty<rn::LatestFailedWithdrawalBundleHeight>(
        co_await call(c.node, rn::LatestFailedWithdrawalBundleHeight{}));
  }
  Text operator()(ListMempool) { co_return pretty<rn::ListMempool>(co_await call(c.node, rn::ListMempool{})); }
  Text operator()(ListPeers) { co_return pretty<rn::ListPeers>(co_await call(c.node, rn::ListPeers{})); }
  Text operator()(ListUtxos) { co_return pretty<rn::ListUtxos>(co_await call(c.node, rn::ListUtxos{})); }
  Text operator()(MainchainSyncProgress) {
    co_return pretty<rn::MainchainSyncProgress>(co_await call(c.node, rn::MainchainSyncProgress{}));
  }
  Text operator()(Mine x) {
    co_await call(c.wallet, rw::Mine{}, {x.fee_sats});
    co_return "";
  }
  Text operator()(PendingWithdrawalBundle) {
    co_return pretty<rn::PendingWithdrawalBundle>(co_await call(c.node, rn::PendingWithdrawalBundle{}));
  }
  Text operator()(OpenapiSchema) { co_return openapi_text(); }
  Text operator()(RemoveFromMempool x) {
    co_await call(c.private_, rn::RemoveFromMempool{}, {x.txid});
    co_return "";
  }
  Text operator()(SetSeedFromMnemonic x) {
    std::string phrase = x.mnemonic == "-" && read_stdin ? trimmed(read_stdin()) : std::move(x.mnemonic);
    co_await call(c.wallet, rw::SetSeedFromMnemonic{}, {std::move(phrase)});
    co_return "";
  }
  Text operator()(SidechainWealth) { co_return std::to_string(co_await call(c.node, rn::SidechainWealthSats{})); }
  Text operator()(GameState) { co_return sorted(co_await call(c.node, rn::GameState{})); }
  Text operator()(GameAccount x) { co_return sorted(co_await call(c.node, rn::GameAccount{}, {x.account_key})); }
  Text operator()(GameMyAccount) { co_return sorted(co_await call(c.wallet, rw::GameMyAccount{})); }
  Text operator()(GameBuy x) {
    co_return sorted(co_await call(c.wallet, rw::GameBuy{}, {x.keys, x.max_price_sats, x.fee_sats}));
  }
  Text operator()(GameCashout x) {
    co_return sorted(co_await call(c.wallet, rw::GameCashout{}, {x.amount_sats, x.dest, x.fee_sats}));
  }
  Text operator()(GameSignBuy x) {
    co_return sorted(co_await call(c.wallet, rw::GameSignBuy{}, {x.keys, x.max_price_sats}));
  }
  Text operator()(GameSignCashout x) {
    co_return sorted(co_await call(c.wallet, rw::GameSignCashout{}, {x.amount_sats, x.dest}));
  }
  Text operator()(GameDeposit x) { co_return co_await call(c.wallet, rw::GameDeposit{}, {x.value_sats, x.fee_sats}); }
  Text operator()(GameFund x) {
    co_return (co_await call(c.wallet, rw::GameFund{}, {x.amount_sats, x.account, x.fee_sats})).to_string();
  }
  Text operator()(SignTransaction x) {
    co_return pretty<rw::SignTransaction>(
        co_await call(c.wallet, rw::SignTransaction{}, {std::move(x.transaction), x.broadcast.value}));
  }
  Text operator()(SubmitTransaction x) {
    co_return (co_await call(c.node, rn::SubmitTransaction{}, {std::move(x.transaction)})).to_string();
  }
  Text operator()(Stop) {
    co_await call(c.private_, rn::Stop{});
    co_return "";
  }
};

}  // namespace

std::string openapi_text() {
  api::open_api::Document document = api::open_api::RpcDoc::openapi();
  api::open_api::merge(document, rn::PrivateRpcDoc::openapi());
  api::open_api::merge(document, rn::RpcDoc::openapi());
  api::open_api::merge(document, rw::RpcDoc::openapi());
  return document.json_text(true);
}

asio::awaitable<std::string> handle_command(const api::Transport& transport, Command command,
                                            std::function<std::string()> read_stdin) {
  Clients clients(transport);
  Executor executor{clients, read_stdin};
  co_return co_await std::visit(executor, std::move(command));
}

}  // namespace halvern_app_cli_lib
