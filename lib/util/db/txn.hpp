// Opening and ending an LMDB transaction under the caller's error mapping: an LMDB failure
// becomes the error `outer` makes (from nothing, or from the `platform::lmdb::Error`), thrown
// over it. Every other exception passes unchanged.
//
//   auto txn = util::db::begin_write(env, [] { return Error::db_env(); });
//   ...
//   util::db::commit(txn, [] { return Error::db_write(); });
#pragma once

#include <utility>

#include "platform/error/nest.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::util::db {

template <class Outer>
platform::lmdb::ReadTxn begin_read(const platform::lmdb::Env& env, Outer&& outer) {
  return platform::converted<platform::lmdb::Error>([&] { return env.begin_read(); }, std::forward<Outer>(outer));
}

template <class Outer>
platform::lmdb::WriteTxn begin_write(const platform::lmdb::Env& env, Outer&& outer) {
  return platform::converted<platform::lmdb::Error>([&] { return env.begin_write(); }, std::forward<Outer>(outer));
}

template <class Outer>
void commit(platform::lmdb::WriteTxn& txn, Outer&& outer) {
  platform::converted<platform::lmdb::Error>([&] { txn.commit(); }, std::forward<Outer>(outer));
}

// Flushes the environment's commits to disk (for an environment that commits without syncing).
template <class Outer>
void flush(const platform::lmdb::Env& env, Outer&& outer) {
  platform::converted<platform::lmdb::Error>([&] { env.sync(); }, std::forward<Outer>(outer));
}

}  // namespace halvern::util::db
