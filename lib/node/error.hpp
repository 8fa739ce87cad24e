// The error of the node facade: construction, queries, mutations and block submission all
// fail with `Error`. It gathers the failures of the layers below (LMDB, chain state, mempool,
// archive, peer network, the two tasks, the enforcer client) under one enumeration with a fixed
// text per variant; the texts are in error.cpp's table.
//
// A variant over a lower error is thrown nested over it (std::throw_with_nested), so a
// rendered chain shows "state error: <the chain state's error and its causes>". The transparent
// variants (AmountOverflow, AmountUnderflow, Db) show the lower error's own text and are thrown
// nested over that error's cause (platform::rethrow_transparent), so the text stands once.
#pragma once

#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error/error.hpp"
#include "types/hashes.hpp"

namespace halvern::node::error::mainchain_task {
class Response;
}  // namespace halvern::node::error::mainchain_task

namespace halvern::node::error {

using halvern_types::hashes::BlockHash;

class Error : public platform::Error {
 public:
  enum class Kind {
    AddrParse,
    AmountOverflow,   // transparent
    AmountUnderflow,  // transparent
    Archive,
    VeskMainchain,
    Db,  // transparent
    DbEnv,
    DbWrite,
    Io,
    MainchainAncestors,
    MemPool,
    Net,
    NetTask,
    NotInCurrentChain,
    PeerInfoRxClosed,
    ReceiveMainchainTaskResponse,
    SendMainchainTaskRequest,
    State,
    Utreexo,
  };

  // A variant over a lower error (AddrParse, Archive, VeskMainchain, DbEnv, DbWrite, Io,
  // MainchainAncestors, MemPool, Net, NetTask, State), to be thrown nested over it. Any other
  // kind is a broken invariant.
  static Error over(Kind kind);
  // A transparent variant (AmountOverflow, AmountUnderflow, Db) showing `inner`'s text, to be
  // thrown with platform::rethrow_transparent. Any other kind is a broken invariant.
  static Error transparent(Kind kind, const std::exception& inner);
  static Error not_in_current_chain(const BlockHash& block_hash);
  static Error peer_info_rx_closed();
  static Error receive_mainchain_task_response();
  static Error send_mainchain_task_request();
  static Error utreexo(std::string_view text);

  Kind kind() const noexcept { return kind_; }
  // The block of NotInCurrentChain; none for every other variant.
  const std::optional<BlockHash>& block_hash() const noexcept { return block_hash_; }

  // The variant's name; a variant over a lower error adds that error's text in parentheses
  // ("State(no tip)"), NotInCurrentChain its field ("NotInCurrentChain { block_hash: <hex> }").
  std::string debug_string() const;

 private:
  Error(Kind kind, std::initializer_list<std::string_view> values = {});
  Error(Kind kind, Transparent, std::string inner_text)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind) {}
  Kind kind_;
  std::optional<BlockHash> block_hash_;
};

// Inside a catch block: throws the handled error as the node error its layer converts into:
// an archive error as Archive; a chain-state error as State; the game progression's error as
// Archive or State directly over the archive or chain-state error it carries (no layer of its
// own stays in the chain); a mempool error as MemPool; a peer-network error as Net; a net-task error as NetTask; an
// enforcer-client error as VeskMainchain; a typed-database error as Db. A node error, and any
// other exception, is rethrown unchanged.
[[noreturn]] void rethrow_converted();

// The mainchain task's failed ancestry fetch as MainchainAncestors, over the task's response
// error (itself shown as the fetch error it holds, with that error's causes).
[[noreturn]] void throw_mainchain_ancestors(const mainchain_task::Response& response);

// Inside a catch block: throws the node error `kind` nested over the handled error.
[[noreturn]] void rethrow_as(Error::Kind kind);

// Runs `f`; a lower error leaves as its node error (rethrow_converted).
template <class F>
decltype(auto) converted(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    rethrow_converted();
  }
}

}  // namespace halvern::node::error

namespace halvern::node {
using error::Error;
}  // namespace halvern::node
