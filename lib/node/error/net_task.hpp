// The errors of the net task: `Error` ends the task's loop or one of its steps; `MainchainAncestors`
// tells a peer connection that a mainchain ancestry it asked for cannot be supplied.
//
// Variants that carry a lower error are thrown nested over it (std::throw_with_nested), so a
// rendered chain shows the cause after ": ". `Error::Db` is transparent: it shows the storage
// error's text and continues with that error's cause. The texts are in net_task.cpp.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "lib/state/fault.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"
#include "platform/error/error.hpp"

namespace halvern::state::error {
class Error;
}  // namespace halvern::state::error

namespace halvern::node::error::net_task {

using types::proto::mainchain::MainBlockHash;

class Error : public platform::Error {
 public:
  enum class Kind {
    Archive,
    VeskMainchain,
    Db,  // transparent
    DbEnv,
    DbWrite,
    ForwardMainchainTaskRequest,
    MemPool,
    Net,
    PeerInfoRxClosed,
    ReceiveMainchainTaskResponse,
    ReceiveReorgResultOneshot,
    SendNewTipReady,
    SendReorgResultOneshot,
    State,
  };

  // Any variant but Db; thrown nested over the carried error where the variant carries one.
  explicit Error(Kind kind);
  // Db over `inner`; to be thrown nested over `inner`'s own cause (see `rethrow_as`).
  static Error db(const platform::Error& inner);
  // Inside a catch block: any variant but Db, to be thrown nested over the handled exception; a
  // State error over a chain-state error (or a game::AdvanceError) takes that error's fault.
  static Error over_handled(Kind kind);

  Kind kind() const noexcept { return kind_; }
  // The variant's name ("State", "DbEnv", ...).
  std::string_view kind_name() const noexcept;
  // A State error's fault, as the chain-state error it carries set it; none for other variants.
  std::optional<state::Fault> state_fault() const noexcept { return state_fault_; }
  // Whether this is a State error that rejects the block or transaction (a rule violation, or a
  // failure against the state it was judged on) rather than a failure of our storage.
  bool rejects_data() const noexcept { return state_fault_ && *state_fault_ != state::Fault::Storage; }

 private:
  Error(Kind kind, Transparent t, std::string text) : platform::Error(t, std::move(text)), kind_(kind) {}
  Kind kind_;
  std::optional<state::Fault> state_fault_;
};

// Inside a catch block: throws Error of `kind` over the handled exception (Db transparently, any
// other variant as `over_handled` builds it).
[[noreturn]] void rethrow_as(Error::Kind kind);

// The chain-state error that a `State` error carries; nullptr for any other error.
const state::error::Error* state_error(const std::exception& error);

// Why a peer's mainchain ancestry request cannot be answered; handed to connections as an
// exception_ptr, so that one failure is shared by every asking peer.
class MainchainAncestors : public platform::Error {
 public:
  enum class Kind {
    BlockNotAvailable,
    MainchainTaskResponse,  // transparent over the mainchain task's failed fetch
    RequestNotTaken,
    Dropped,
  };

  // "Requested block was not available: <hash, byte-reversed>".
  static std::exception_ptr block_not_available(const MainBlockHash& block_hash);
  // The failed fetch (`fetch_error`, as the mainchain task's response holds it) under this
  // error: its text, then its causes.
  static std::exception_ptr mainchain_task_response(const std::exception_ptr& fetch_error);
  // "The mainchain task took no request": it has ended.
  static std::exception_ptr request_not_taken();
  // "Too many peers wait for mainchain ancestry; this asker was dropped".
  static std::exception_ptr dropped();

  Kind kind() const noexcept { return kind_; }

 private:
  MainchainAncestors(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  MainchainAncestors(Kind kind, Transparent t, std::string text)
      : platform::Error(t, std::move(text)), kind_(kind) {}
  Kind kind_;
};

}  // namespace halvern::node::error::net_task
