/*
 * Builds the node facade's errors and converts lower layers' errors into them. Its kinds fall into
 * three groups, told apart by `wraps` and `is_transparent`: those thrown nested over a lower
 * error, those that show an inner error's own text, and those built by a factory of their own. A
 * factory only returns an error; the cause is attached by the throw, in `rethrow_as` and
 * `throw_mainchain_ancestors` or by the platform helper that receives `FromLower`. `debug_string`
 * reads that cause back from the thrown object. `rethrow_as` and `rethrow_converted` work on the
 * exception being handled, so they belong inside a catch block.
 */
#include "lib/node/error.hpp"

#include "lib/archive/error.hpp"
#include "lib/game/progression.hpp"
#include "lib/mempool/error.hpp"
#include "lib/net/error.hpp"
#include "lib/node/error/mainchain_task.hpp"
#include "lib/node/error/net_task.hpp"
#include "lib/state/error.hpp"
#include "lib/types/proto/error.hpp"
#include "lib/util/db/error.hpp"
#include "platform/error/nest.hpp"
#include "platform/error/texts.hpp"

namespace halvern::node::error {

namespace {

using Kind = Error::Kind;

// Kinds accepted by `over` must have no placeholder, since it passes no values. Utreexo's
// placeholder must stay at the end of its pattern, because `debug_string` cuts the text there.
constexpr platform::TextTable<Kind, 19> kErrorTexts({
    {Kind::AddrParse, "address parse error"},
    {Kind::AmountOverflow, "Bitcoin amount overflow"},
    {Kind::AmountUnderflow, "Bitcoin amount underflow"},
    {Kind::Archive, "archive error"},
    {Kind::VeskMainchain, "VESK mainchain proto error"},
    {Kind::Db, "{}"},
    {Kind::DbEnv, "Database env error"},
    {Kind::DbWrite, "Database write error"},
    {Kind::Io, "I/O error"},
    {Kind::MainchainAncestors, "error requesting mainchain ancestors"},
    {Kind::MemPool, "mempool error"},
    {Kind::Net, "net error"},
    {Kind::NetTask, "net task error"},
    {Kind::NotInCurrentChain, "block {} is not in the current chain"},
    {Kind::PeerInfoRxClosed, "peer info stream closed"},
    {Kind::ReceiveMainchainTaskResponse, "Receive mainchain task response cancelled"},
    {Kind::SendMainchainTaskRequest, "Send mainchain task request failed"},
    {Kind::State, "state error"},
    {Kind::Utreexo, "Utreexo error: {}"},
});

// A new kind needs a row here and in `kErrorTexts`, with both table sizes raised.
constexpr platform::TextTable<Kind, 19> kNames({
    {Kind::AddrParse, "AddrParse"},
    {Kind::AmountOverflow, "AmountOverflow"},
    {Kind::AmountUnderflow, "AmountUnderflow"},
    {Kind::Archive, "Archive"},
    {Kind::VeskMainchain, "VeskMainchain"},
    {Kind::Db, "Db"},
    {Kind::DbEnv, "DbEnv"},
    {Kind::DbWrite, "DbWrite"},
    {Kind::Io, "Io"},
    {Kind::MainchainAncestors, "MainchainAncestors"},
    {Kind::MemPool, "MemPool"},
    {Kind::Net, "Net"},
    {Kind::NetTask, "NetTask"},
    {Kind::NotInCurrentChain, "NotInCurrentChain"},
    {Kind::PeerInfoRxClosed, "PeerInfoRxClosed"},
    {Kind::ReceiveMainchainTaskResponse, "ReceiveMainchainTaskResponse"},
    {Kind::SendMainchainTaskRequest, "SendMainchainTaskRequest"},
    {Kind::State, "State"},
    {Kind::Utreexo, "Utreexo"},
});

bool is_transparent(Kind kind) {
  return kind == Kind::AmountOverflow || kind == Kind::AmountUnderflow || kind == Kind::Db;
}

// The default also covers kinds that have a factory of their own, so `over` refuses a new kind
// until it is listed here.
bool wraps(Kind kind) {
  switch (kind) {
    case Kind::AddrParse:
    case Kind::Archive:
    case Kind::VeskMainchain:
    case Kind::DbEnv:
    case Kind::DbWrite:
    case Kind::Io:
    case Kind::MainchainAncestors:
    case Kind::MemPool:
    case Kind::Net:
    case Kind::NetTask:
    case Kind::State:
      return true;
    default:
      return false;
  }
}

// The inner error of a game-progression error, whole. The progression error sits transparently
// over `below`: that is the inner error itself unless the inner error is transparent, in which
// case `below` is the inner error's own cause and the inner error is rebuilt over it.
template <class Inner>
std::exception_ptr progression_inner(const Inner& inner, const std::exception_ptr& below) {
  if (below) {
    try {
      std::rethrow_exception(below);
    } catch (const Inner&) {
      // `below` already is the inner error with its causes; nesting it under a copy would put the
      // same error in the chain twice.
      return below;
    } catch (...) {
      try {
        // std::throw_with_nested takes the exception being handled as the cause, which here is
        // `below`, so this throw must stay inside the handler. If `below` holds a util::db::Error,
        // for example, the result is a copy of `inner` nested over that database error.
        std::throw_with_nested(inner);
      } catch (...) {
        return std::current_exception();
      }
    }
  }
  // Without a recorded cause, a plain copy of the inner error is the whole chain.
  return std::make_exception_ptr(inner);
}

// The error below a handled transparent wrapper, or none.
std::exception_ptr nested_below(const std::exception& e) {
  // An error thrown with std::throw_with_nested also derives from std::nested_exception, which the
  // cast finds through the dynamic type. One thrown plainly has no such part and gives null.
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  return nested ? nested->nested_ptr() : nullptr;
}

}  // namespace

// Transparent kinds go through the other constructor, so their text comes from the inner error and
// not from the table.
Error::Error(Kind kind, std::initializer_list<std::string_view> values)
    : platform::Error(kErrorTexts.format(kind, values)), kind_(kind) {}

Error Error::over(Kind kind) {
  if (!wraps(kind)) platform::fatal("node error kind without a lower error built as one with it");
  return Error(kind);
}

Error Error::transparent(Kind kind, const std::exception& inner) {
  if (!is_transparent(kind)) platform::fatal("node error kind built as transparent");
  const auto* own = dynamic_cast<const platform::Error*>(&inner);
  // For an exception from outside the platform's hierarchy, what() stands in for the text.
  return Error(kind, Transparent{}, own ? own->text() : std::string(inner.what()));
}

Error Error::not_in_current_chain(const BlockHash& block_hash) {
  Error e(Kind::NotInCurrentChain, {block_hash.to_string()});
  // Set by this factory alone, so `debug_string` can recognise the kind by the hash being present.
  e.block_hash_ = block_hash;
  return e;
}

Error Error::peer_info_rx_closed() { return Error(Kind::PeerInfoRxClosed); }
Error Error::receive_mainchain_task_response() { return Error(Kind::ReceiveMainchainTaskResponse); }
Error Error::send_mainchain_task_request() { return Error(Kind::SendMainchainTaskRequest); }
Error Error::utreexo(std::string_view text) { return Error(Kind::Utreexo, {text}); }

std::string Error::debug_string() const {
  std::string out(kNames.pattern(kind_));
  if (block_hash_) return out + " { block_hash: " + block_hash_->to_string() + " }";
  // The text is stored already formatted, so the inner part is cut out by length. The pattern has
  // 17 characters, less 2 for the placeholder leaves 15, so "Utreexo error: bad proof" gives
  // "Utreexo(bad proof)".
  if (kind_ == Kind::Utreexo) return out + "(" + std::string(text().substr(kErrorTexts.pattern(kind_).size() - 2)) + ")";
  if (is_transparent(kind_)) return out + "(" + text() + ")";
  // The payload exists only on an object that was thrown nested. An error fresh from `over` has
  // none and prints its bare name, such as "State".
  if (const std::exception_ptr payload = nested_below(*this)) return out + "(" + platform::render_chain(payload) + ")";
  return out;
}

// `kind` must be one that `wraps` accepts; `over` ends in a fatal error for any other before
// anything is thrown.
void rethrow_as(Error::Kind kind) { std::throw_with_nested(Error::over(kind)); }

void throw_mainchain_ancestors(const mainchain_task::Response& response) {
  try {
    // Throwing the response and catching it at once makes it the handled exception, which
    // `rethrow_as` then takes as the cause. The chain runs from MainchainAncestors to the response
    // and on to the error it holds.
    platform::throw_nested_over(response, response.cause());
  } catch (...) {
    rethrow_as(Kind::MainchainAncestors);
  }
}

namespace {

// The node error each lower error becomes.
struct FromLower {
  // No layer of the game progression's own stays in the chain: it is thrown as Archive or State
  // directly over the archive or chain-state error it carries.
  [[noreturn]] Error operator()(const game::AdvanceError& e) const {
    // This overload throws instead of returning, because a returned error would be nested over the
    // handled progression error and keep that layer in the chain.
    if (const archive::Error* inner = e.archive_error())
      platform::throw_nested_over(Error::over(Kind::Archive), progression_inner(*inner, nested_below(e)));
    // Reached when there is no archive error; the pointer is dereferenced unchecked, so a
    // progression error must carry one of the two.
    platform::throw_nested_over(Error::over(Kind::State), progression_inner(*e.state_error(), nested_below(e)));
  }
  Error operator()(const archive::Error&) const { return Error::over(Kind::Archive); }
  Error operator()(const state::Error&) const { return Error::over(Kind::State); }
  Error operator()(const mempool::Error&) const { return Error::over(Kind::MemPool); }
  Error operator()(const net::error::Error&) const { return Error::over(Kind::Net); }
  Error operator()(const net_task::Error&) const { return Error::over(Kind::NetTask); }
  Error operator()(const types::proto::Error&) const { return Error::over(Kind::VeskMainchain); }
  Error operator()(const util::db::Error& e) const { return Error::transparent(Kind::Db, e); }
};

}  // namespace

void rethrow_converted() {
  // A further lower error needs its type in this list and an overload in `FromLower`.
  platform::rethrow_converted<game::AdvanceError, archive::Error, state::Error, mempool::Error, net::error::Error,
                              net_task::Error, types::proto::Error, util::db::Error>(FromLower{});
}

}  // namespace halvern::node::error
