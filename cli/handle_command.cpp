/*
 * Turns one parsed command into a typed RPC call and the answer into printable text. std::visit
 * picks the Executor overload for the command's type; the overload fills the method's parameters
 * by position, sends them through a stub of Clients by way of call, and awaits the result. The
 * text then comes from pretty, from sorted, from the value's own plain form, or is empty for a
 * method without a result. The clients and the standard input reader are shared by reference, so
 * they have to stay alive in handle_command until the chosen coroutine has ended.
 */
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
  // The stubs all work on the same transport. Block retrieval has two of them because its result
  // type depends on the verbose flag, which is a template argument and so fixed at compile time.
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
  // The co_await lies inside the try because the decoding error appears when the call is resumed,
  // not when it is created. Other exceptions, such as transport failures or server errors, pass
  // through unchanged.
  try {
    // Awaited as a named value: GCC 12 destroys the temporaries of an awaited call twice.
    auto pending = client.call(method, std::move(params));
    // A method without a result is still awaited, so its answer is still checked: a reply of 5 to
    // `mine` ends as a parse error.
    if constexpr (std::is_void_v<ResultOf<M>>) {
      co_await std::move(pending);
    } else {
      co_return co_await std::move(pending);
    }
  } catch (const platform::json::Error&) {
    // This has to throw. Running off the end of a coroutine that promises a value is undefined
    // behaviour.
    platform::jsonrpc::ClientError::throw_parse_error();
  }
}

// Pretty JSON of a record in its own writer's member order.
template <class M>
std::string pretty(const ResultOf<M>& result) {
  // The method, not the result's type, selects the writer, so callers name M. A string stays
  // quoted here and an absent value prints as null.
  return api::write_result<M>(result, true);
}

// Pretty JSON of a generic value, object members in ascending byte order of their names.
std::string sorted(const api::JsonValue& value) { return nlohmann::json::parse(value.text).dump(2); }

// Equal addresses collapse into one and the order becomes that of the set, whatever was typed. An
// empty list gives an empty set, which is sent as an empty array.
std::set<ht::address::Address> as_set(const std::vector<ht::address::Address>& addresses) {
  return {addresses.begin(), addresses.end()};
}

using Text = asio::awaitable<std::string>;

// The phrase read from standard input, without the line break and blanks around it.
std::string trimmed(std::string text) {
  // For " w1 w2\n", first is 1 and last is 5, so five characters remain: "w1 w2". Blanks between
  // the words are kept.
  const auto first = text.find_first_not_of(" \t\r\n");
  // Empty or blank text has to leave here, since substr with npos as its start throws
  // std::out_of_range.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// One overload per command type, so a command added to the variant without one does not compile.
// The overloads are coroutines and take the command by value: it is moved into the coroutine's
// frame, where it survives suspension after std::visit has returned.
struct Executor {
  // Both members are references to objects in handle_command's frame; an Executor must not outlive
  // them.
  Clients& c;
  const std::function<std::string()>& read_stdin;

  // Creating the awaitable sends nothing, because an Asio coroutine starts when it is awaited. The
  // awaitable is named before the co_await here and in the other overloads for the compiler reason
  // given in call.
  Text operator()(Balance) {
    auto pending = call(c.wallet, rw::Balance{});
    co_return pretty<rw::Balance>(co_await std::move(pending));
  }
  Text operator()(ConnectBlock x) {
    // The block text is read before anything is sent; its error is the JSON reader's.
    auto block = parse_json_argument<ht::block::Block>(x.block);
    auto pending = call(c.node, rn::ConnectBlock{}, {std::move(block), x.main_block_hash});
    const bool accepted = co_await std::move(pending);
    co_return accepted ? "true" : "false";
  }
  Text operator()(ConnectPeer x) {
    auto pending = call(c.private_, rn::ConnectPeer{}, {x.addr});
    co_await std::move(pending);
    // Methods without a result print nothing; reaching this line is the sign of success, as
    // failures leave by exception.
    co_return "";
  }
  Text operator()(CreateDeposit x) {
    // The parameters are matched by position, so the order in the braces is the order on the wire.
    // to_string gives the bare text, where pretty would put it in JSON quotes.
    auto pending = call(c.wallet, rw::CreateDeposit{}, {x.address, x.value_sats, x.fee_sats});
    co_return (co_await std::move(pending)).to_string();
  }
  Text operator()(CreateTransfer x) {
    auto pending = call(c.wallet, rw::CreateTransfer{}, {x.dest, x.value_sats, x.fee_sats});
    co_return (co_await std::move(pending)).to_string();
  }
  Text operator()(CreateTransferMany x) {
    auto pending = call(c.wallet, rw::CreateTransferMany{}, {std::move(x.dests), x.fee_sats});
    co_return (co_await std::move(pending)).to_string();
  }
  Text operator()(CreateWithdrawal x) {
    // Only position tells the two fees apart: fee_sats comes third and mainchain_fee_sats fourth.
    auto pending = call(c.wallet, rw::CreateWithdrawal{}, {x.mainchain_address, x.amount_sats, x.fee_sats, x.mainchain_fee_sats});
    co_return (co_await std::move(pending))
        .to_string();
  }
  Text operator()(FormatDepositAddress x) {
    auto pending = call(c.wallet, rw::FormatDepositAddress{}, {x.address});
    co_return co_await std::move(pending);
  }
  Text operator()(ForgetPeer x) {
    auto pending = call(c.private_, rn::ForgetPeer{}, {x.addr});
    co_await std::move(pending);
    co_return "";
  }
  Text operator()(GenerateMnemonic) {
    auto pending = call(c.wallet, rw::GenerateMnemonic{});
    co_return co_await std::move(pending);
  }
  Text operator()(GetBestMainchainBlockHash) {
    auto pending = call(c.node, rn::GetBestMainchainBlockHash{});
    co_return pretty<rn::GetBestMainchainBlockHash>(co_await std::move(pending));
  }
  Text operator()(GetBestSidechainBlockHash) {
    auto pending = call(c.node, rn::GetBestSidechainBlockHash{});
    co_return pretty<rn::GetBestSidechainBlockHash>(co_await std::move(pending));
  }
  Text operator()(GetBlock x) {
    // An absent flag counts as false. The run-time choice becomes a choice between two method
    // types, and the flag on the wire follows from the type: the second parameter is left as {} in
    // both branches, yet false or true is sent.
    if (x.verbose.value_or(false)) {
      using M = rn::get_block::GetBlock<true>;
      auto pending = call(c.verbose_block, M{}, {x.block_hash, {}});
      co_return pretty<M>(co_await std::move(pending));
    }
    using M = rn::get_block::GetBlock<false>;
    auto pending = call(c.plain_block, M{}, {x.block_hash, {}});
    co_return pretty<M>(co_await std::move(pending));
  }
  Text operator()(GetBlockcount) {
    auto pending = call(c.node, rn::Getblockcount{});
    co_return std::to_string(co_await std::move(pending));
  }
  Text operator()(GetBlockHash x) {
    auto pending = call(c.node, rn::GetBlockHash{}, {x.height});
    // A height without a block hash prints as null, and a hash keeps its quotes.
    co_return pretty<rn::GetBlockHash>(co_await std::move(pending));
  }
  Text operator()(GetBlockIndex x) {
    auto pending = call(c.node, rn::GetBlockIndex{}, {x.block_hash});
    co_return pretty<rn::GetBlockIndex>(co_await std::move(pending));
  }
  Text operator()(GetBlockTemplate) {
    auto pending = call(c.wallet, rw::GetBlockTemplate{});
    co_return pretty<rw::GetBlockTemplate>(co_await std::move(pending));
  }
  Text operator()(GetBmmInclusions x) {
    auto pending = call(c.node, rn::GetBmmInclusions{}, {x.block_hash});
    co_return pretty<rn::GetBmmInclusions>(co_await std::move(pending));
  }
  Text operator()(GetNewAddress) {
    auto pending = call(c.wallet, rw::GetNewAddress{});
    // The address is printed as bare base58 text, ready to be used as an argument of another
    // command.
    co_return (co_await std::move(pending)).as_base58();
  }
  Text operator()(GetStxos x) {
    // Without addresses the parameter is still sent, as an empty array in its position.
    auto pending = call(c.node, rn::GetStxos{}, {as_set(x.addresses)});
    co_return pretty<rn::GetStxos>(co_await std::move(pending));
  }
  Text operator()(GetTransaction x) {
    auto pending = call(c.node, rn::GetTransaction{}, {x.txid});
    co_return pretty<rn::GetTransaction>(co_await std::move(pending));
  }
  Text operator()(GetUtxos x) {
    auto pending = call(c.node, rn::GetUtxos{}, {as_set(x.addresses)});
    co_return pretty<rn::GetUtxos>(co_await std::move(pending));
  }
  Text operator()(GetWalletAddresses) {
    auto pending = call(c.wallet, rw::GetWalletAddresses{});
    co_return pretty<rw::GetWalletAddresses>(co_await std::move(pending));
  }
  Text operator()(GetWalletUtxos) {
    auto pending = call(c.wallet, rw::GetWalletUtxos{});
    co_return pretty<rw::GetWalletUtxos>(co_await std::move(pending));
  }
  Text operator()(GetWithdrawalBundle x) {
    auto pending = call(c.node, rn::GetWithdrawalBundle{}, {x.m6id});
    co_return pretty<rn::GetWithdrawalBundle>(co_await std::move(pending));
  }
  Text operator()(InvalidateBlock x) {
    auto pending = call(c.private_, rn::InvalidateBlock{}, {x.block_hash});
    co_await std::move(pending);
    co_return "";
  }
  Text operator()(LatestFailedWithdrawalBundleHeight) {
    auto pending = call(c.node, rn::LatestFailedWithdrawalBundleHeight{});
    co_return pretty<rn::LatestFailedWithdrawalBundleHeight>(
        co_await std::move(pending));
  }
  Text operator()(ListMempool) {
    auto pending = call(c.node, rn::ListMempool{});
    co_return pretty<rn::ListMempool>(co_await std::move(pending));
  }
  Text operator()(ListPeers) {
    auto pending = call(c.node, rn::ListPeers{});
    co_return pretty<rn::ListPeers>(co_await std::move(pending));
  }
  Text operator()(ListUtxos) {
    auto pending = call(c.node, rn::ListUtxos{});
    co_return pretty<rn::ListUtxos>(co_await std::move(pending));
  }
  Text operator()(MainchainSyncProgress) {
    auto pending = call(c.node, rn::MainchainSyncProgress{});
    co_return pretty<rn::MainchainSyncProgress>(co_await std::move(pending));
  }
  Text operator()(Mine x) {
    // A fee that was not given travels as null, so the parameter list keeps its length.
    auto pending = call(c.wallet, rw::Mine{}, {x.fee_sats});
    co_await std::move(pending);
    co_return "";
  }
  Text operator()(PendingWithdrawalBundle) {
    auto pending = call(c.node, rn::PendingWithdrawalBundle{});
    co_return pretty<rn::PendingWithdrawalBundle>(co_await std::move(pending));
  }
  // No stub is used, so this command works with no node listening.
  Text operator()(OpenapiSchema) { co_return openapi_text(); }
  Text operator()(RemoveFromMempool x) {
    auto pending = call(c.private_, rn::RemoveFromMempool{}, {x.txid});
    co_await std::move(pending);
    co_return "";
  }
  Text operator()(SetSeedFromMnemonic x) {
    // Only an argument of exactly "-" together with a non-empty reader takes the phrase from
    // standard input, and only that phrase is trimmed. Any other argument is sent as it was typed.
    // The read finishes before the request is made.
    std::string phrase = x.mnemonic == "-" && read_stdin ? trimmed(read_stdin()) : std::move(x.mnemonic);
    auto pending = call(c.wallet, rw::SetSeedFromMnemonic{}, {std::move(phrase)});
    co_await std::move(pending);
    co_return "";
  }
  Text operator()(SidechainWealth) {
    auto pending = call(c.node, rn::SidechainWealthSats{});
    co_return std::to_string(co_await std::move(pending));
  }
  Text operator()(GameState) {
    auto pending = call(c.node, rn::GameState{});
    // The answer is generic JSON without a typed record, so its members are sorted to give stable
    // output: {"b":1,"a":2} prints a before b.
    co_return sorted(co_await std::move(pending));
  }
  Text operator()(GameAccount x) {
    auto pending = call(c.node, rn::GameAccount{}, {x.account_key});
    co_return sorted(co_await std::move(pending));
  }
  Text operator()(GameMyAccount) {
    auto pending = call(c.wallet, rw::GameMyAccount{});
    co_return sorted(co_await std::move(pending));
  }
  Text operator()(GameBuy x) {
    auto pending = call(c.wallet, rw::GameBuy{}, {x.keys, x.max_price_sats, x.fee_sats});
    co_return sorted(co_await std::move(pending));
  }
  Text operator()(GameCashout x) {
    // An absent dest keeps its place as null, so an amount of 5 with a fee of 1000 is sent as
    // [5,null,1000].
    auto pending = call(c.wallet, rw::GameCashout{}, {x.amount_sats, x.dest, x.fee_sats});
    co_return sorted(co_await std::move(pending));
  }
  Text operator()(GameSignBuy x) {
    auto pending = call(c.wallet, rw::GameSignBuy{}, {x.keys, x.max_price_sats});
    co_return sorted(co_await std::move(pending));
  }
  Text operator()(GameSignCashout x) {
    auto pending = call(c.wallet, rw::GameSignCashout{}, {x.amount_sats, x.dest});
    co_return sorted(co_await std::move(pending));
  }
  Text operator()(GameDeposit x) {
    auto pending = call(c.wallet, rw::GameDeposit{}, {x.value_sats, x.fee_sats});
    // The result is already a string and is printed without quotes or escapes.
    co_return co_await std::move(pending);
  }
  Text operator()(GameFund x) {
    auto pending = call(c.wallet, rw::GameFund{}, {x.amount_sats, x.account, x.fee_sats});
    co_return (co_await std::move(pending)).to_string();
  }
  Text operator()(SignTransaction x) {
    auto pending = call(c.wallet, rw::SignTransaction{}, {std::move(x.transaction), x.broadcast.value});
    co_return pretty<rw::SignTransaction>(
        co_await std::move(pending));
  }
  Text operator()(SubmitTransaction x) {
    auto pending = call(c.node, rn::SubmitTransaction{}, {std::move(x.transaction)});
    co_return (co_await std::move(pending)).to_string();
  }
  Text operator()(Stop) {
    // This goes out as a notification, without an id. Success therefore means that the HTTP
    // exchange completed, not that a JSON-RPC result came back.
    auto pending = call(c.private_, rn::Stop{});
    co_await std::move(pending);
    co_return "";
  }
};

}  // namespace

std::string openapi_text() {
  // The first document is the base, and the other three groups are merged into it in this order.
  api::open_api::Document document = api::open_api::RpcDoc::openapi();
  api::open_api::merge(document, rn::PrivateRpcDoc::openapi());
  api::open_api::merge(document, rn::RpcDoc::openapi());
  api::open_api::merge(document, rw::RpcDoc::openapi());
  return document.json_text(true);
}

// The transport is held by reference and has to outlive the awaitable. The command and the reader
// are taken by value and live in the coroutine's frame.
asio::awaitable<std::string> handle_command(const api::Transport& transport, Command command,
                                            std::function<std::string()> read_stdin) {
  Clients clients(transport);
  Executor executor{clients, read_stdin};
  // The executor is passed as a named object because the overload's coroutine keeps a pointer to
  // it. A temporary would be gone at the end of this statement, before the co_await below starts
  // the work.
  auto pending = std::visit(executor, std::move(command));
  co_return co_await std::move(pending);
}

}  // namespace halvern_app_cli_lib
