// The errors of the mainchain task: `Error` ends one run of the task; `RequestAncestorInfos`,
// `HandleBlockEvent` and `SyncSideTipsToTip` are the errors of its steps; `Response` carries a
// failed ancestry fetch to whoever asked for it. L1 block hashes show byte-reversed.
//
// Variants that wrap a lower error are thrown nested over it (std::throw_with_nested), so a
// rendered chain shows the cause after ": ". `Error::HandleBlockEvent` and `Response` are
// transparent: they show the wrapped error's text and are thrown nested over its own cause.
#pragma once

#include <exception>
#include <string>

#include "lib/types/proto/mainchain/block_info.hpp"
#include "platform/error/error.hpp"

namespace halvern::node::error::mainchain_task {

using types::proto::mainchain::MainBlockHash;

// The cause of every `SendEvent` variant: the event queue's receiver is gone.
class EventQueueClosed : public platform::Error {
 public:
  EventQueueClosed() : platform::Error("sending on a closed channel") {}
};

// The failures of fetching and storing a mainchain block's missing ancestry.
class RequestAncestorInfos : public platform::Error {
 public:
  enum class Kind {
    Archive,    // "Archive error" (also a failed game-data fetch)
    DbEnv,      // "Database env error"
    DbWrite,    // "Database write error"
    Mainchain,  // "VESK Mainchain proto error"
  };
  static RequestAncestorInfos archive() { return {Kind::Archive, "Archive error"}; }
  static RequestAncestorInfos db_env() { return {Kind::DbEnv, "Database env error"}; }
  static RequestAncestorInfos db_write() { return {Kind::DbWrite, "Database write error"}; }
  static RequestAncestorInfos mainchain() { return {Kind::Mainchain, "VESK Mainchain proto error"}; }
  Kind kind() const noexcept { return kind_; }

 private:
  RequestAncestorInfos(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// The failures of applying one enforcer block event.
class HandleBlockEvent : public platform::Error {
 public:
  enum class Kind {
    Archive,    // "Archive error" (also a failed game-data fetch and side-tip errors)
    DbEnv,      // "Database env error"
    DbWrite,    // "Database write error"
    SendEvent,  // "Send event error"
  };
  static HandleBlockEvent archive() { return {Kind::Archive, "Archive error"}; }
  static HandleBlockEvent db_env() { return {Kind::DbEnv, "Database env error"}; }
  static HandleBlockEvent db_write() { return {Kind::DbWrite, "Database write error"}; }
  static HandleBlockEvent send_event() { return {Kind::SendEvent, "Send event error"}; }
  Kind kind() const noexcept { return kind_; }

 private:
  HandleBlockEvent(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// The failures of moving the side tips to the enforcer's tip.
class SyncSideTipsToTip : public platform::Error {
 public:
  enum class Kind {
    Archive,      // "Archive error" (also side-tip errors)
    SendEvent,    // "Send event error"
    RwTxnCommit,  // "Database write error"
  };
  static SyncSideTipsToTip archive() { return {Kind::Archive, "Archive error"}; }
  static SyncSideTipsToTip send_event() { return {Kind::SendEvent, "Send event error"}; }
  static SyncSideTipsToTip rw_txn_commit() { return {Kind::RwTxnCommit, "Database write error"}; }
  Kind kind() const noexcept { return kind_; }

 private:
  SyncSideTipsToTip(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// What ends one run of the task.
class Error : public platform::Error {
 public:
  enum class Kind {
    AncestorInfoUnavailable,  // "Ancestor info for tip ({}) was unavailable"
    DbEnv,                    // "Database env error"
    HandleBlockEvent,         // transparent over the HandleBlockEvent
    Mainchain,                // "VESK Mainchain proto error"
    RequestAncestorInfos,     // "Failed to fetch ancestor info for tip ({})"
    SendEvent,                // "Send event error"
    SyncSideTipsToTip,        // "Failed to sync sidechain tips to mainchain tip ({})"
  };
  static Error ancestor_info_unavailable(const MainBlockHash& tip);
  static Error db_env() { return {Kind::DbEnv, "Database env error"}; }
  // To be thrown nested over `inner`'s own cause.
  static Error handle_block_event(const HandleBlockEvent& inner) {
    Error e(Transparent{}, inner.text());
    e.kind_ = Kind::HandleBlockEvent;
    return e;
  }
  static Error mainchain() { return {Kind::Mainchain, "VESK Mainchain proto error"}; }
  static Error request_ancestor_infos(const MainBlockHash& tip);
  static Error send_event() { return {Kind::SendEvent, "Send event error"}; }
  static Error sync_side_tips_to_tip(const MainBlockHash& tip);
  Kind kind() const noexcept { return kind_; }

 private:
  Error(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Error(Transparent t, std::string text) : platform::Error(t, std::move(text)) {}
  Kind kind_ = Kind::Mainchain;
};

// A failed ancestry fetch as the answer to a request: shows the `RequestAncestorInfos` it
// holds, whose cause chain `cause()` keeps.
class Response : public platform::Error {
 public:
  // `fetch_error` holds a RequestAncestorInfos (with its nested cause).
  explicit Response(std::exception_ptr fetch_error);
  // The wrapped RequestAncestorInfos, with its cause chain.
  const std::exception_ptr& cause() const noexcept { return inner_; }
  // The wrapped error's kind.
  RequestAncestorInfos::Kind kind() const;
  // "Response(<the wrapped error's debug form>)".
  std::string debug_string() const;

 private:
  std::exception_ptr inner_;
};

}  // namespace halvern::node::error::mainchain_task
