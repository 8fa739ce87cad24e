/*
 * Builds the exceptions of the net task and takes them apart again. `rethrow_as` runs inside a
 * catch block: Db becomes a transparent error over the storage failure, while other kinds go
 * through `Error::over_handled` and are thrown nested over the handled exception. `state_error`
 * walks the other way, from a caught State error back to the chain-state error beneath it. The
 * `MainchainAncestors` factories return an exception_ptr instead of throwing, so that the failure
 * can be handed on as a value.
 */
#include "lib/node/error/net_task.hpp"

#include "lib/game/progression.hpp"
#include "lib/state/error.hpp"
#include "platform/error/texts.hpp"

namespace halvern::node::error::net_task {

namespace {

using K = Error::Kind;
constexpr platform::TextTable<K, 14> kNetTaskTexts({
    {K::Archive, "archive error"},
    {K::VeskMainchain, "VESK mainchain proto error"},
    {K::Db, "{}"},
    {K::DbEnv, "Database env error"},
    {K::DbWrite, "Database write error"},
    {K::ForwardMainchainTaskRequest, "Forward mainchain task request failed"},
    {K::MemPool, "mempool error"},
    {K::Net, "Net error"},
    {K::PeerInfoRxClosed, "peer info stream closed"},
    {K::ReceiveMainchainTaskResponse, "Receive mainchain task response cancelled"},
    {K::ReceiveReorgResultOneshot, "Receive reorg result cancelled (oneshot)"},
    {K::SendNewTipReady, "Send new tip ready failed"},
    {K::SendReorgResultOneshot, "Send reorg result error (oneshot)"},
    {K::State, "state error"},
});

// Indexed by the numeric value of Kind in `kind_name`, so the order must match the enum: State is
// 13 and reads the fourteenth entry. A kind inserted into the enum alone would shift the names
// after it.
constexpr std::string_view kNames[] = {"Archive",
                                       "VeskMainchain",
                                       "Db",
                                       "DbEnv",
                                       "DbWrite",
                                       "ForwardMainchainTaskRequest",
                                       "MemPool",
                                       "Net",
                                       "PeerInfoRxClosed",
                                       "ReceiveMainchainTaskResponse",
                                       "ReceiveReorgResultOneshot",
                                       "SendNewTipReady",
                                       "SendReorgResultOneshot",
                                       "State"};

// Only an exception thrown through std::throw_with_nested or a like helper has the
// nested_exception base that this cast looks for; others yield nullptr.
std::exception_ptr nested_cause(const std::exception& error) {
  const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  return nested ? nested->nested_ptr() : nullptr;
}

}  // namespace

Error::Error(Kind kind) : platform::Error(kNetTaskTexts.format(kind)), kind_(kind) {
  // The Db text is the inner error's own, which this constructor has no parameter for; `Error::db`
  // is the way to build that kind.
  if (kind == Kind::Db) platform::fatal("the Db variant of the net task error needs its inner error");
}

Error Error::db(const platform::Error& inner) { return Error(Kind::Db, Transparent{}, inner.text()); }

Error Error::over_handled(Kind kind) {
  Error outer(kind);
  if (kind != Kind::State) return outer;
  try {
    // A bare throw raises the handled exception again so that it can be matched by type. With no
    // exception being handled it would call std::terminate, hence the catch block precondition.
    throw;
  } catch (const state::Error& e) {
    outer.state_fault_ = e.fault();
  } catch (const game::AdvanceError& e) {
    outer.state_fault_ = e.fault();
  } catch (...) {
  }
  return outer;
}

std::string_view Error::kind_name() const noexcept { return kNames[static_cast<size_t>(kind_)]; }

void rethrow_as(Error::Kind kind) {
  // The inner throw has a handler for platform::Error only, so under Db any other exception leaves
  // this function unchanged.
  if (kind == Error::Kind::Db) {
    try {
      throw;
    } catch (const platform::Error& e) {
      platform::rethrow_transparent(Error::db(e));
    }
  }
  // The argument is built first. By then the handlers inside `over_handled` have ended, so the
  // exception captured as the cause is again the caller's.
  std::throw_with_nested(Error::over_handled(kind));
}

const state::error::Error* state_error(const std::exception& error) {
  const auto* outer = dynamic_cast<const Error*>(&error);
  if (!outer || outer->kind() != Error::Kind::State) return nullptr;
  // A State error thrown plainly has no cause and gives nullptr below.
  const std::exception_ptr cause = nested_cause(error);
  if (!cause) return nullptr;
  try {
    std::rethrow_exception(cause);
  } catch (const state::Error& e) {
    // The exception object outlives this handler: `error` holds it through its nested pointer.
    return &e;
  } catch (const game::AdvanceError& e) {
    return e.state_error();
  } catch (...) {
  }
  return nullptr;
}

std::exception_ptr MainchainAncestors::block_not_available(const MainBlockHash& block_hash) {
  return std::make_exception_ptr(MainchainAncestors(
      Kind::BlockNotAvailable, "Requested block was not available: " + block_hash.to_string()));
}

// Throws and catches locally to turn the result into an exception_ptr. A `fetch_error` that is no
// platform::Error misses the inner handler and comes back as it was. The pointer must not be null,
// because std::rethrow_exception requires one that holds an exception.
std::exception_ptr MainchainAncestors::mainchain_task_response(const std::exception_ptr& fetch_error) {
  try {
    try {
      std::rethrow_exception(fetch_error);
    } catch (const platform::Error& e) {
      platform::rethrow_transparent(MainchainAncestors(Kind::MainchainTaskResponse, Transparent{}, e.text()));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::exception_ptr MainchainAncestors::request_not_taken() {
  return std::make_exception_ptr(MainchainAncestors(Kind::RequestNotTaken, "the mainchain task took no request"));
}

std::exception_ptr MainchainAncestors::dropped() {
  return std::make_exception_ptr(
      MainchainAncestors(Kind::Dropped, "too many peers wait for mainchain ancestry; this asker was dropped"));
}

}  // namespace halvern::node::error::net_task
