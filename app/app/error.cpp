/*
 * Builds the application's errors and turns exceptions of the lower layers into them. Each factory
 * sets a kind, a text and a debug string that starts with the kind's name. The text comes from a
 * table or straight from the payload, while the debug string also describes the payload or cause
 * where there is one. rethrow_as_app_error works on the exception being handled: FromLower picks
 * the factory by that exception's type, so it has to be called inside a catch block.
 */
#include "app/app/error.hpp"

#include <system_error>

#include "lib/miner/error.hpp"
#include "lib/node/error.hpp"
#include "lib/types/proto/error.hpp"
#include "lib/wallet/error.hpp"
#include "platform/async/time.hpp"
#include "platform/codec/quote.hpp"
#include "platform/error/nest.hpp"
#include "platform/error/texts.hpp"
#include "types/error/compute_merkle_root.hpp"
#include "types/error/utreexo.hpp"

namespace quorvel_node::app {

namespace {

// The size 11 counts the kinds, so a new kind needs a row here, a larger size and a case in
// name_of. The rows that hold only "{}" belong to kinds whose factories pass their text on
// directly and do not call format.
constexpr platform::TextTable<Error::Kind, 11> kErrorTexts({
    {Error::Kind::ComputeMerkleRoot, "{}"},
    {Error::Kind::VeskMainchain, "VESK mainchain proto error"},
    {Error::Kind::Io, "io error"},
    {Error::Kind::Miner, "miner error"},
    {Error::Kind::Node, "node error"},
    {Error::Kind::Game, "{}"},
    {Error::Kind::NoVeskMainchainWalletClient, "No VESK mainchain wallet client"},
    {Error::Kind::RequestMainchainAncestorInfos, "Failed to request mainchain ancestor info for {}"},
    {Error::Kind::Utreexo, "{}"},
    {Error::Kind::Wallet, "wallet error"},
    {Error::Kind::NoBlockProduced, "no block was produced: {}"},
});

// The debug form of a lower error: its own where it has one, else its quoted text.
std::string debug_of(const std::exception& error) {
  // The pointer form of dynamic_cast gives null on a mismatch, so the tests run in turn and the
  // first match decides. An error of none of these types, such as std::runtime_error("x"), ends as
  // its quoted text at the bottom.
  if (const auto* e = dynamic_cast<const halvern::node::error::Error*>(&error)) return e->debug_string();
  if (const auto* e = dynamic_cast<const halvern::wallet::Error*>(&error)) return e->debug_string();
  if (const auto* e = dynamic_cast<const halvern::types::proto::Error*>(&error)) return e->debug();
  if (const auto* e = dynamic_cast<const halvern_types::error::compute_merkle_root::Error*>(&error)) {
    return e->debug_string();
  }
  if (const auto* e = dynamic_cast<const halvern_types::error::Utreexo*>(&error)) return e->debug_string();
  return platform::codec::quoted(error.what());
}

std::string name_of(Error::Kind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added.
  switch (kind) {
    case Error::Kind::ComputeMerkleRoot: return "ComputeMerkleRoot";
    case Error::Kind::VeskMainchain: return "VeskMainchain";
    case Error::Kind::Io: return "Io";
    case Error::Kind::Miner: return "Miner";
    case Error::Kind::Node: return "Node";
    case Error::Kind::Game: return "Game";
    case Error::Kind::NoVeskMainchainWalletClient: return "NoVeskMainchainWalletClient";
    case Error::Kind::RequestMainchainAncestorInfos: return "RequestMainchainAncestorInfos";
    case Error::Kind::Utreexo: return "Utreexo";
    case Error::Kind::Wallet: return "Wallet";
    case Error::Kind::NoBlockProduced: return "NoBlockProduced";
  }
  // Reached only when `kind` holds a value that is no enumerator, for example after a bad cast.
  platform::fatal("application error kind out of range");
}

}  // namespace

// The payload's text becomes the whole text: std::runtime_error("bad root") gives the text bad
// root and the debug form ComputeMerkleRoot("bad root").
Error Error::compute_merkle_root(const std::exception& payload) {
  return Error(Kind::ComputeMerkleRoot, payload.what(), name_of(Kind::ComputeMerkleRoot) + "(" + debug_of(payload) + ")");
}
Error Error::utreexo(const std::exception& payload) {
  return Error(Kind::Utreexo, payload.what(), name_of(Kind::Utreexo) + "(" + debug_of(payload) + ")");
}

Error Error::vesk_mainchain(const std::exception& cause) { return over(Kind::VeskMainchain, cause); }
Error Error::io(const std::exception& cause) { return over(Kind::Io, cause); }
Error Error::miner(const std::exception& cause) { return over(Kind::Miner, cause); }
Error Error::node(const std::exception& cause) { return over(Kind::Node, cause); }
Error Error::wallet(const std::exception& cause) { return over(Kind::Wallet, cause); }

Error Error::game(std::string text) {
  // The debug form has to be built first, because the next statement moves `text` away.
  std::string debug = name_of(Kind::Game) + "(" + platform::codec::quoted(text) + ")";
  return Error(Kind::Game, std::move(text), std::move(debug));
}

Error Error::no_vesk_mainchain_wallet_client() {
  return Error(Kind::NoVeskMainchainWalletClient, kErrorTexts.format(Kind::NoVeskMainchainWalletClient),
               name_of(Kind::NoVeskMainchainWalletClient));
}

Error Error::no_block_produced(std::string reason) {
  std::string debug = name_of(Kind::NoBlockProduced) + "(" + platform::codec::quoted(reason) + ")";
  // `reason` goes in as an argument and not as part of the pattern, so braces inside it stay as
  // they are.
  return Error(Kind::NoBlockProduced, kErrorTexts.format(Kind::NoBlockProduced, {reason}), std::move(debug));
}

Error Error::request_mainchain_ancestor_infos(const platform::bitcoin::BlockHash& block_hash) {
  const std::string hex = block_hash.to_string();
  return Error(Kind::RequestMainchainAncestorInfos, kErrorTexts.format(Kind::RequestMainchainAncestorInfos, {hex}),
               name_of(Kind::RequestMainchainAncestorInfos) + " { block_hash: " + hex + " }");
}

// The cause's message enters only the debug string, not the text. A caller that does not nest the
// result over the cause therefore loses that message from the rendered chain.
Error Error::over(Kind kind, const std::exception& cause) {
  return Error(kind, kErrorTexts.format(kind), name_of(kind) + "(" + debug_of(cause) + ")");
}

namespace {

// The application error each lower error becomes.
struct FromLower {
  Error operator()(const halvern::node::error::Error& e) const { return Error::node(e); }
  Error operator()(const halvern::wallet::Error& e) const { return Error::wallet(e); }
  Error operator()(const halvern::miner::Error& e) const { return Error::miner(e); }
  Error operator()(const halvern::types::proto::Error& e) const { return Error::vesk_mainchain(e); }
  // A time-out shares its kind with the enforcer client's errors, so kind() cannot tell the two
  // apart; the nested cause can.
  Error operator()(const platform::async::TimedOut& e) const { return Error::vesk_mainchain(e); }
  Error operator()(const std::system_error& e) const { return Error::io(e); }
  // The payload variants hold the lower error's text and are thrown without a cause.
  [[noreturn]] Error operator()(const halvern_types::error::compute_merkle_root::Error& e) const {
    // Throwing instead of returning means that no Error comes back to rethrow_converted to be
    // nested over the payload. The payload's text is already the error's own text, and a cause
    // would show it twice.
    throw Error::compute_merkle_root(e);
  }
  [[noreturn]] Error operator()(const halvern_types::error::Utreexo& e) const { throw Error::utreexo(e); }
};

}  // namespace

void rethrow_as_app_error() {
  // A lower type is converted only if it is in this list and has an overload in FromLower, so the
  // two have to change together.
  platform::rethrow_converted<halvern::node::error::Error, halvern::wallet::Error, halvern::miner::Error,
                              halvern::types::proto::Error, platform::async::TimedOut, std::system_error,
                              halvern_types::error::compute_merkle_root::Error, halvern_types::error::Utreexo>(
      FromLower{});
}

}  // namespace quorvel_node::app
