// How the net task's steps turn the stores' errors into its own: each wrapper runs one store
// operation and rethrows that store's error as the net task error of the matching variant,
// nested over it. For the net task's own source files only.
#pragma once

#include <utility>

#include "lib/archive/error.hpp"
#include "lib/mempool/error.hpp"
#include "lib/node/error/net_task.hpp"
#include "lib/state/error.hpp"
#include "lib/util/db/error.hpp"
#include "lib/util/db/txn.hpp"
#include "platform/error/nest.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::node::net_task::steps {

using error::net_task::Error;
using error::net_task::rethrow_as;
using K = Error::Kind;

inline constexpr const char* kTarget = "halvern::node::net_task";

// Runs `f`; a StoreError it throws becomes the net task error of `kind` (as `rethrow_as` nests it).
template <class StoreError, class F>
auto step(K kind, F&& f) -> decltype(f()) {
  return platform::converted<StoreError>(std::forward<F>(f), [kind](const StoreError& e) {
    return kind == K::Db ? Error::db(e) : Error::over_handled(kind);
  });
}

// Archive reads and writes; the side tips' own errors and their storage errors count as archive
// errors.
template <class F>
auto archive(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Error&) {
    throw;
  } catch (const platform::Error&) {
    rethrow_as(K::Archive);
  }
}
template <class F>
auto state(F&& f) {
  return step<halvern::state::Error>(K::State, std::forward<F>(f));
}
template <class F>
auto mempool(F&& f) {
  return step<halvern::mempool::Error>(K::MemPool, std::forward<F>(f));
}
template <class F>
auto db(F&& f) {
  return step<util::db::Error>(K::Db, std::forward<F>(f));
}

// Opening a transaction (DbEnv) and committing one (DbWrite).
inline platform::lmdb::ReadTxn begin_read(const platform::lmdb::Env& env) {
  return util::db::begin_read(env, [] { return Error(K::DbEnv); });
}
inline platform::lmdb::WriteTxn begin_write(const platform::lmdb::Env& env) {
  return util::db::begin_write(env, [] { return Error(K::DbEnv); });
}
inline void commit(platform::lmdb::WriteTxn& txn) {
  util::db::commit(txn, [] { return Error(K::DbWrite); });
}
// The environment commits without syncing: after a commit that moved the tip, flush it to disk
// (DbWrite), so that a power loss or an OS crash cannot take back a tip the node reported.
// Blocking: on the blocking pool only.
inline void flush(const platform::lmdb::Env& env) {
  util::db::flush(env, [] { return Error(K::DbWrite); });
}

// Throws the chain-state error `kind` (a variant without fields) as a State error.
[[noreturn]] inline void throw_state(halvern::state::Error::Kind kind) {
  try {
    throw halvern::state::Error(kind);
  } catch (const halvern::state::Error&) {
    rethrow_as(K::State);
  }
}

}  // namespace halvern::node::net_task::steps
