/*
 * Gives the mainchain task's failures a kind that callers can query and a text, mostly from one
 * fixed table per class. The factories return their errors unthrown, so a cause is attached only
 * when the caller throws them nested. `Response` works differently: it holds the failed fetch as
 * an exception pointer, copies its text once at construction, and rethrows it internally each time
 * its kind or debug form is asked for.
 */
#include "lib/node/error/mainchain_task.hpp"

#include <fmt/format.h>

#include "platform/error/texts.hpp"

namespace halvern::node::error::mainchain_task {

namespace {

using RK = RequestAncestorInfos::Kind;
// None of these patterns has a placeholder, as the constructor passes no values; details of a
// failure come from the nested cause.
constexpr platform::TextTable<RK, 4> kRequestTexts({
    {RK::Archive, "Archive error"},
    {RK::DbEnv, "Database env error"},
    {RK::DbWrite, "Database write error"},
    {RK::Mainchain, "VESK Mainchain proto error"},
});

using HK = HandleBlockEvent::Kind;
constexpr platform::TextTable<HK, 4> kHandleTexts({
    {HK::Archive, "Archive error"},
    {HK::DbEnv, "Database env error"},
    {HK::DbWrite, "Database write error"},
    {HK::SendEvent, "Send event error"},
});

using SK = SyncSideTipsToTip::Kind;
// RwTxnCommit reads the same as DbWrite in the other tables, so only `kind` tells a failed commit
// here from another write failure by name.
constexpr platform::TextTable<SK, 3> kSyncTexts({
    {SK::Archive, "Archive error"},
    {SK::SendEvent, "Send event error"},
    {SK::RwTxnCommit, "Database write error"},
});

using EK = Error::Kind;
// HandleBlockEvent is transparent: it shows the wrapped error's text.
constexpr platform::TextTable<EK, 7> kMainchainTaskTexts({
    {EK::AncestorInfoUnavailable, "Ancestor info for tip ({}) was unavailable"},
    {EK::DbEnv, "Database env error"},
    {EK::HandleBlockEvent, "{}"},
    {EK::Mainchain, "VESK Mainchain proto error"},
    {EK::RequestAncestorInfos, "Failed to fetch ancestor info for tip ({})"},
    {EK::SendEvent, "Send event error"},
    {EK::SyncSideTipsToTip, "Failed to sync sidechain tips to mainchain tip ({})"},
});

// Serves `Response::debug_string`. The switch has no default, so a compiler that checks enum
// switches can point out a kind without a name; the "?" is left for values outside the
// enumeration.
const char* kind_name(RequestAncestorInfos::Kind kind) {
  switch (kind) {
    case RequestAncestorInfos::Kind::Archive: return "Archive";
    case RequestAncestorInfos::Kind::DbEnv: return "DbEnv";
    case RequestAncestorInfos::Kind::DbWrite: return "DbWrite";
    case RequestAncestorInfos::Kind::Mainchain: return "Mainchain";
  }
  return "?";
}

// An exception pointer can't be inspected directly, so the error is rethrown and its text is read
// while it is being handled. `error` must not be null, as std::rethrow_exception requires.
std::string text_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return platform::current_exception_text();
  }
}

}  // namespace

EventQueueClosed::EventQueueClosed() : platform::Error("sending on a closed channel") {}

RequestAncestorInfos::RequestAncestorInfos(Kind kind)
    : platform::Error(kRequestTexts.format(kind)), kind_(kind) {}
RequestAncestorInfos RequestAncestorInfos::archive() { return RequestAncestorInfos(Kind::Archive); }
RequestAncestorInfos RequestAncestorInfos::db_env() { return RequestAncestorInfos(Kind::DbEnv); }
RequestAncestorInfos RequestAncestorInfos::db_write() { return RequestAncestorInfos(Kind::DbWrite); }
RequestAncestorInfos RequestAncestorInfos::mainchain() { return RequestAncestorInfos(Kind::Mainchain); }

HandleBlockEvent::HandleBlockEvent(Kind kind) : platform::Error(kHandleTexts.format(kind)), kind_(kind) {}
HandleBlockEvent HandleBlockEvent::archive() { return HandleBlockEvent(Kind::Archive); }
HandleBlockEvent HandleBlockEvent::db_env() { return HandleBlockEvent(Kind::DbEnv); }
HandleBlockEvent HandleBlockEvent::db_write() { return HandleBlockEvent(Kind::DbWrite); }
HandleBlockEvent HandleBlockEvent::send_event() { return HandleBlockEvent(Kind::SendEvent); }

SyncSideTipsToTip::SyncSideTipsToTip(Kind kind) : platform::Error(kSyncTexts.format(kind)), kind_(kind) {}
SyncSideTipsToTip SyncSideTipsToTip::archive() { return SyncSideTipsToTip(Kind::Archive); }
SyncSideTipsToTip SyncSideTipsToTip::send_event() { return SyncSideTipsToTip(Kind::SendEvent); }
SyncSideTipsToTip SyncSideTipsToTip::rw_txn_commit() { return SyncSideTipsToTip(Kind::RwTxnCommit); }

// Values are needed by the three kinds whose pattern names a tip. HandleBlockEvent doesn't come
// through here: its factory in the header copies the inner error's text and sets the kind
// afterwards.
Error::Error(Kind kind, std::initializer_list<std::string_view> values)
    : platform::Error(kMainchainTaskTexts.format(kind, values)), kind_(kind) {}

Error Error::ancestor_info_unavailable(const MainBlockHash& tip) {
  return Error(Kind::AncestorInfoUnavailable, {tip.to_string()});
}
Error Error::db_env() { return Error(Kind::DbEnv); }
Error Error::mainchain() { return Error(Kind::Mainchain); }
Error Error::request_ancestor_infos(const MainBlockHash& tip) {
  return Error(Kind::RequestAncestorInfos, {tip.to_string()});
}
Error Error::send_event() { return Error(Kind::SendEvent); }
Error Error::sync_side_tips_to_tip(const MainBlockHash& tip) {
  return Error(Kind::SyncSideTipsToTip, {tip.to_string()});
}

// The base class is initialised before the member, so `text_of` reads the pointer before it is
// moved into `inner_`.
Response::Response(std::exception_ptr fetch_error)
    : platform::Error(Transparent{}, text_of(fetch_error)), inner_(std::move(fetch_error)) {}

RequestAncestorInfos::Kind Response::kind() const {
  try {
    std::rethrow_exception(inner_);
  } catch (const RequestAncestorInfos& e) {
    return e.kind();
  } catch (...) {
    // Any other held error breaks the constructor's precondition, and there is no kind to return
    // for it.
    platform::fatal("a mainchain task response error must hold a RequestAncestorInfos");
  }
}

std::string Response::debug_string() const {
  std::string cause;
  try {
    std::rethrow_exception(inner_);
  } catch (const std::nested_exception& n) {
    // Only the direct cause's text is taken here; the wrapped error itself appears through its
    // kind name.
    cause = text_of(n.nested_ptr());
  } catch (...) {
  }
  // A DbEnv fetch error over a cause with the text "disk full" gives Response(DbEnv("disk full")).
  // If the fetch error was thrown without nesting, the empty handler above leaves `cause` empty
  // and the result is Response(DbEnv("")).
  return fmt::format("Response({}(\"{}\"))", kind_name(kind()), cause);
}

}  // namespace halvern::node::error::mainchain_task
