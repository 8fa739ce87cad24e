// An LMDB environment with RAII transactions and cursors.
//
// Rules of use (the library's own, made explicit):
// - One write transaction at a time per environment; `begin_write` waits for the writer lock.
//   A write transaction begins, is used and ends on one thread (using it from another thread
//   is a broken invariant: `platform::Fatal`, or termination from a destructor).
// - Read transactions are short. With `env_flags::kNoTls` a read transaction may be moved to
//   and ended on another thread, but it is never used by two threads at once.
// - A transaction that is destroyed while still open is aborted.
// - Byte views returned by reads point into the memory map: they stay valid until their
//   transaction ends or, in a write transaction, until its next write.
//
// Change notification: each database carries a list of watchers. A write transaction records
// the databases it wrote to or deleted from, and only after a successful commit calls each
// such database's watchers once. The callbacks run on the committing thread right after the
// commit; they must be cheap and never block or use the environment. The async layer turns a
// callback into a post to an executor, so a watcher never runs inline under the writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error/error.hpp"

struct MDB_cursor;
struct MDB_txn;

namespace platform::lmdb {

using ByteView = std::span<const uint8_t>;

namespace detail {
struct EnvState;
struct DbState;
struct TxnState;
}  // namespace detail

// Flags of `Env::open` (the library's own values).
namespace env_flags {
inline constexpr unsigned kNoSubdir = 0x4000;      // the path names the data file, not a directory
inline constexpr unsigned kNoSync = 0x10000;       // no sync on commit
inline constexpr unsigned kNoMetaSync = 0x40000;   // no meta-page sync on commit
inline constexpr unsigned kWriteMap = 0x80000;     // writable memory map
inline constexpr unsigned kMapAsync = 0x100000;    // asynchronous flushes of the writable map
inline constexpr unsigned kNoTls = 0x200000;       // read transactions not bound to threads
inline constexpr unsigned kNoReadAhead = 0x800000; // no read-ahead
}  // namespace env_flags

// Flags of `WriteTxn::create_db` (the library's own values).
namespace db_flags {
// Keys are native unsigned integers (4 or 8 bytes) compared as numbers.
inline constexpr unsigned kIntegerKey = 0x08;
}  // namespace db_flags

// A failure reported by the library: its code, and the operation that failed. The text is the
// library's text for the code, after the operation and where it failed when they are known.
class Error : public platform::Error {
 public:
  static constexpr int kNotFound = -30798;
  static constexpr int kMapFull = -30792;
  static constexpr int kDbsFull = -30791;

  enum class Kind {
    Operation,   // a read, write or cursor step; its caller names it
    OpenEnv,     // names the directory
    BeginRead,   // names the directory
    BeginWrite,  // names the directory
    Commit,      // names the directory
    CreateDb,    // names the database and the directory
    Sync,        // names the directory
  };

  explicit Error(int code, Kind kind = Kind::Operation, const std::filesystem::path& dir = {},
                 std::string_view db_name = {});
  int code() const noexcept { return code_; }
  Kind kind() const noexcept { return kind_; }

 private:
  int code_;
  Kind kind_;
};

struct EnvOptions {
  uint64_t map_size = 0;  // bytes; a multiple of the page size
  unsigned max_dbs = 0;   // named databases
  // Read transactions open at once (each connection task holds its own); 0: the library's
  // default of 126.
  unsigned max_readers = 0;
  unsigned flags = 0;     // env_flags
  unsigned file_mode = 0600;
};

class ReadTxn;
class WriteTxn;
class Cursor;

// The size of a database as a transaction sees it.
struct DbStat {
  uint64_t entries = 0;
  uint64_t bytes = 0;  // its pages (branch, leaf and overflow) times the page size
};

// Keeps a watcher registered; dropping it unregisters the watcher, after which its callback
// never runs again (a running call finishes first).
class Watch {
 public:
  Watch() = default;
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&&) noexcept;
  ~Watch();

 private:
  friend class Database;
  Watch(std::shared_ptr<detail::DbState> db, uint64_t id) : db_(std::move(db)), id_(id) {}
  void reset();
  std::shared_ptr<detail::DbState> db_;
  uint64_t id_ = 0;
};

// A named database: a cheap handle; copies share the database and its watchers. Usable by
// other transactions once the transaction that created it has committed.
class Database {
 public:
  const std::string& name() const;
  const std::filesystem::path& env_path() const;

  // Runs `callback` after each successful commit that wrote to or deleted from this database,
  // once per transaction, while the returned Watch lives. The callback must be cheap, must not
  // block or use LMDB, and must not register or drop watchers of this database.
  [[nodiscard]] Watch watch(std::function<void()> callback) const;

 private:
  friend class Txn;
  friend class WriteTxn;
  friend class Cursor;
  Database(std::shared_ptr<detail::DbState> state, unsigned dbi) : state_(std::move(state)), dbi_(dbi) {}
  std::shared_ptr<detail::DbState> state_;
  // The library's handle of the database, fixed while the state lives: kept in the handle so
  // that every read and write reaches it without a load through the shared state.
  unsigned dbi_ = 0;
};

// An open environment: a cheap handle; the environment closes with its last handle, database
// handle or transaction.
class Env {
 public:
  // Opens the environment in the existing directory `dir` (the library creates its files
  // there). Throws Error (`OpenEnv`).
  static Env open(const std::filesystem::path& dir, const EnvOptions& options);

  const std::filesystem::path& path() const;
  // The size of the reader table: how many read transactions may be open at once.
  unsigned max_readers() const;

  // Throws Error (`BeginRead`).
  ReadTxn begin_read() const;
  // Waits for the writer lock. Throws Error (`BeginWrite`).
  WriteTxn begin_write() const;

  // Writes every committed change to disk and waits for it, whatever the flags say. Throws
  // Error "Failed to sync environment at `<dir>`: ...".
  void sync() const;

 private:
  explicit Env(std::shared_ptr<detail::EnvState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::EnvState> state_;
};

// What read and write transactions share. Reads of a database with a failure other than
// "not found" throw Error with the library's text alone (callers add the context).
class Txn {
 public:
  Txn(Txn&& other) noexcept;
  Txn& operator=(Txn&&) noexcept;
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  ~Txn();

  // False once committed, aborted or moved from.
  bool active() const noexcept;

  // The value stored under `key`, or none.
  std::optional<ByteView> get(const Database& db, ByteView key) const;
  // A cursor over `db`; it must not be used after this transaction ends.
  Cursor cursor(const Database& db) const;
  // The number of entries of `db`, from the library's statistics.
  uint64_t entries(const Database& db) const;
  // The order of two keys under `db`'s comparison: negative, zero or positive.
  int compare(const Database& db, ByteView a, ByteView b) const;
  // The entry count and page bytes of `db`, without walking it. Throws Error.
  DbStat stat(const Database& db) const;
  // A number that changes whenever this transaction writes to or deletes from `db`, and that no
  // other transaction of the process ever shows: two equal marks of one database mean the same
  // transaction with no change to that database in between.
  uint64_t write_mark(const Database& db) const;

 protected:
  explicit Txn(std::shared_ptr<detail::TxnState> state);
  void end_txn(bool commit);
  // The library's transaction, checked to be usable here (see the rules of use above).
  MDB_txn* handle() const;
  std::shared_ptr<detail::TxnState> state_;
  // The library's transaction while this is an open read transaction, else null: such a read
  // transaction is usable on any thread until this object ends it, so reads skip the checks
  // that go through the shared state. Write transactions, and ended or moved-from ones, take
  // the checked path.
  MDB_txn* open_read_ = nullptr;
};

class ReadTxn : public Txn {
 public:
  ReadTxn(ReadTxn&&) noexcept = default;
  ReadTxn& operator=(ReadTxn&&) noexcept = default;
  // Ends the transaction now (otherwise its destructor does).
  void end();

 private:
  friend class Env;
  using Txn::Txn;
};

class WriteTxn : public Txn {
 public:
  WriteTxn(WriteTxn&&) noexcept = default;
  WriteTxn& operator=(WriteTxn&&) noexcept = default;

  // Creates the named database, or opens it when it exists; `flags` from db_flags. Throws
  // Error (`CreateDb`).
  Database create_db(std::string_view name, unsigned flags = 0);
  // Stores `value` under `key`, replacing any earlier value. Throws Error (e.g. map full).
  void put(const Database& db, ByteView key, ByteView value);
  // Makes room for a value of `size` bytes under `key`, replacing any earlier value, and returns
  // it for the caller to fill before the next operation of this transaction. A room of 1 MiB or
  // more is faulted in for writing before it is returned. Throws Error.
  std::span<uint8_t> reserve(const Database& db, ByteView key, size_t size);
  // Removes `key`; false when it was absent.
  bool del(const Database& db, ByteView key);
  // Removes every entry of `db`; the database itself stays. Counts as a write to `db`.
  void clear(const Database& db);

  // Commits, then notifies the watchers of every database written to. Throws Error
  // (`Commit`; no watcher is notified then).
  // The transaction has ended either way.
  void commit();
  // Discards every change; notifies nobody.
  void abort();

 private:
  friend class Env;
  using Txn::Txn;
};

// A position in one database of one transaction. Each move returns the item it lands on, or
// none when there is none; failures throw Error with the library's text.
class Cursor {
 public:
  using Item = std::pair<ByteView, ByteView>;

  Cursor(Cursor&& other) noexcept;
  Cursor& operator=(Cursor&& other) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  std::optional<Item> first();
  std::optional<Item> last();
  std::optional<Item> next();
  std::optional<Item> prev();
  // The first item whose key is at or after `key`.
  std::optional<Item> seek(ByteView key);
  // The last item whose key is before `key`.
  std::optional<Item> seek_before(ByteView key);

 private:
  friend class Txn;
  Cursor(std::shared_ptr<detail::TxnState> txn, MDB_cursor* cursor)
      : txn_(std::move(txn)), cursor_(cursor) {}
  std::optional<Item> move(int op, ByteView key = {});
  void close() noexcept;
  std::shared_ptr<detail::TxnState> txn_;
  MDB_cursor* cursor_ = nullptr;
};

}  // namespace platform::lmdb
