// The errors of the mainchain task: `Error` ends one run of the task; `RequestAncestorInfos`,
// `HandleBlockEvent` and `SyncSideTipsToTip` are the errors of its steps; `Response` carries a
// failed ancestry fetch to whoever asked for it. L1 block hashes show byte-reversed. The texts
// are in the tables of mainchain_task.cpp.
//
// Variants that wrap a lower error are thrown nested over it (std::throw_with_nested), so a
// rendered chain shows the cause after ": ". `Error::HandleBlockEvent` and `Response` are
// transparent: they show the wrapped error's text and are thrown nested over the wrapped error,
// so a rendered chain shows that text once and then the wrapped error's cause.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>

#include "lib/types/proto/mainchain/block_info.hpp"
#include "platform/error/error.hpp"

namespace halvern::node::error::mainchain_task {

using types::proto::mainchain::MainBlockHash;

// The cause of every `SendEvent` variant: the event queue's receiver is gone.
class EventQueueClosed : public platform::Error {
 public:
  EventQueueClosed();
};

// The failures of fetching and storing a mainchain block's missing ancestry.
class RequestAncestorInfos : public platform::Error {
 public:
  enum class Kind {
    Archive,  // also a failed game-data fetch
    DbEnv,
    DbWrite,
    Mainchain,
  };
  static RequestAncestorInfos archive();
  static RequestAncestorInfos db_env();
  static RequestAncestorInfos db_write();
  static RequestAncestorInfos mainchain();
  Kind kind() const noexcept { return kind_; }

 private:
  explicit RequestAncestorInfos(Kind kind);
  Kind kind_;
};

// The failures of applying one enforcer block event.
class HandleBlockEvent : public platform::Error {
 public:
  enum class Kind {
    Archive,  // also a failed game-data fetch and side-tip errors
    DbEnv,
    DbWrite,
    SendEvent,
  };
  static HandleBlockEvent archive();
  static HandleBlockEvent db_env();
  static HandleBlockEvent db_write();
  static HandleBlockEvent send_event();
  Kind kind() const noexcept { return kind_; }

 private:
  explicit HandleBlockEvent(Kind kind);
  Kind kind_;
};

// The failures of moving the side tips to the enforcer's tip.
class SyncSideTipsToTip : public platform::Error {
 public:
  enum class Kind {
    Archive,  // also side-tip errors
    SendEvent,
    RwTxnCommit,
  };
  static SyncSideTipsToTip archive();
  static SyncSideTipsToTip send_event();
  static SyncSideTipsToTip rw_txn_commit();
  Kind kind() const noexcept { return kind_; }

 private:
  explicit SyncSideTipsToTip(Kind kind);
  Kind kind_;
};

// What ends one run of the task.
class Error : public platform::Error {
 public:
  enum class Kind {
    AncestorInfoUnavailable,
    DbEnv,
    HandleBlockEvent,         // transparent over the HandleBlockEvent
    Mainchain,
    RequestAncestorInfos,
    SendEvent,
    SyncSideTipsToTip,
  };
  static Error ancestor_info_unavailable(const MainBlockHash& tip);
  static Error db_env();
  // To be thrown nested over `inner` (platform::rethrow_converted does so).
  static Error handle_block_event(const HandleBlockEvent& inner) {
    Error e(Transparent{}, inner.text());
    e.kind_ = Kind::HandleBlockEvent;
    return e;
  }
  static Error mainchain();
  static Error request_ancestor_infos(const MainBlockHash& tip);
  static Error send_event();
  static Error sync_side_tips_to_tip(const MainBlockHash& tip);
  Kind kind() const noexcept { return kind_; }

 private:
  Error(Kind kind, std::initializer_list<std::string_view> values = {});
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
