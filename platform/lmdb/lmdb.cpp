/*
 * Wraps LMDB environments, databases, transactions and cursors in owning handles, turning the
 * library's error codes into exceptions and use of an ended transaction into a fatal stop. The
 * handles share counted states: a transaction's state keeps its environment open, and a cursor
 * keeps its transaction's state. Each successful write to a database's entries is recorded in the
 * transaction with a fresh mark from a process-wide counter. A successful commit ends the
 * transaction first and then runs the watchers of the databases it wrote to.
 */
#include "platform/lmdb/lmdb.hpp"

#include <lmdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error/texts.hpp"

namespace platform::lmdb {

// Flags go to LMDB as they are, so a constant that differed from the library's would silently ask
// for something else; here it stops the build.
static_assert(env_flags::kNoSubdir == MDB_NOSUBDIR && env_flags::kNoSync == MDB_NOSYNC &&
              env_flags::kNoMetaSync == MDB_NOMETASYNC && env_flags::kWriteMap == MDB_WRITEMAP &&
              env_flags::kMapAsync == MDB_MAPASYNC && env_flags::kNoTls == MDB_NOTLS &&
              env_flags::kNoReadAhead == MDB_NORDAHEAD);
static_assert(db_flags::kIntegerKey == MDB_INTEGERKEY);
static_assert(Error::kNotFound == MDB_NOTFOUND && Error::kMapFull == MDB_MAP_FULL &&
              Error::kDbsFull == MDB_DBS_FULL);

namespace detail {

// Closes the environment when its last owner goes. Databases and transactions each hold a
// reference, so none of them can outlive it.
struct EnvState {
  MDB_env* env = nullptr;
  std::filesystem::path path;
  // One shared state per open database name, so that every handle on a database sees the
  // same watchers whichever call opened it.
  std::mutex dbs_mutex;
  // Weak, because each DbState owns its EnvState: strong references both ways would keep the
  // environment open for good.
  std::map<std::string, std::weak_ptr<DbState>, std::less<>> dbs;

  ~EnvState() {
    // Null only when the environment could not be created. One whose opening failed must still be
    // closed, and this does it.
    if (env) mdb_env_close(env);
  }
};

struct DbState {
  std::shared_ptr<EnvState> env;
  MDB_dbi dbi = 0;
  std::string name;
  std::mutex watchers_mutex;
  std::vector<std::pair<uint64_t, std::function<void()>>> watchers;
  // Ids are not reused, so ending an old watch cannot remove a newer one.
  uint64_t next_watcher = 1;

  // Callbacks run on the committing thread with `watchers_mutex` held. A callback must therefore
  // not add or end a watch on the same database, as both take this mutex.
  void notify() {
    std::lock_guard lock(watchers_mutex);
    for (auto& [id, callback] : watchers) {
      try {
        callback();
      } catch (...) {
        // The commit is already done at this point; an exception let through would look to its
        // caller like a failed commit.
        platform::fatal("watcher of db `" + name + "` threw: " + platform::current_exception_text());
      }
    }
  }
};

// The source of write marks: one sequence for the whole process.
std::atomic<uint64_t> next_mark{1};

// Shared by a transaction and its cursors, so that a cursor can still tell, after the transaction
// has ended, that it has.
struct TxnState {
  std::shared_ptr<EnvState> env;
  MDB_txn* txn = nullptr;  // null once ended
  bool write = false;
  std::thread::id thread;
  // Each database once, in the order of first writes; a commit notifies them in this order.
  std::vector<std::shared_ptr<DbState>> written;
  // The mark of every database this transaction has not written to, and the latest mark of each
  // one it has (beside `written`, same order).
  uint64_t begin_mark = next_mark.fetch_add(1, std::memory_order_relaxed);
  std::vector<uint64_t> marks;

  // A write transaction is bound to the thread that began it: the writer lock is released
  // by that thread only.
  void check_thread() const {
    // Read transactions pass this check on any thread.
    if (write && std::this_thread::get_id() != thread)
      platform::fatal("LMDB write transaction used on a thread other than the one that began it");
  }
  MDB_txn* live() const {
    if (!txn) platform::fatal("LMDB transaction used after it ended");
    check_thread();
    return txn;
  }
  // Every write takes a new mark, even to a database already listed. If a transaction began with
  // mark 7 and no other takes marks meanwhile, writing A, B and A again gives 8, 9 and 10, and
  // leaves `marks` as {10, 9}.
  void record_write(const std::shared_ptr<DbState>& db) {
    const uint64_t mark = next_mark.fetch_add(1, std::memory_order_relaxed);
    // The last database listed is tried first, so a run of writes to it needs no search.
    auto it = !written.empty() && written.back() == db ? written.end() - 1
                                                       : std::find(written.begin(), written.end(), db);
    if (it == written.end()) {
      written.push_back(db);
      marks.push_back(mark);
    } else {
      marks[static_cast<size_t>(it - written.begin())] = mark;
    }
  }
  uint64_t mark_of(const DbState* db) const {
    for (size_t i = 0; i < written.size(); ++i)
      if (written[i].get() == db) return marks[i];
    return begin_mark;
  }
};

}  // namespace detail

namespace {

// Each pattern takes the directory, the database's name and the library's text.
constexpr platform::TextTable<Error::Kind, 7> kLmdbTexts({
    {Error::Kind::Operation, "{2}"},
    {Error::Kind::OpenEnv, "Failed to open environment at `{0}`: {2}"},
    {Error::Kind::BeginRead, "Failed to begin read transaction at `{0}`: {2}"},
    {Error::Kind::BeginWrite, "Failed to begin write transaction at `{0}`: {2}"},
    {Error::Kind::Commit, "Failed to commit write transaction at `{0}`: {2}"},
    {Error::Kind::CreateDb, "Failed to create db `{1}` at `{0}`: {2}"},
    {Error::Kind::Sync, "Failed to sync environment at `{0}`: {2}"},
});

// MDB_val has no const form. The cast is sound because LMDB only reads keys and values passed in.
MDB_val to_val(ByteView bytes) {
  return MDB_val{bytes.size(), const_cast<uint8_t*>(bytes.data())};
}

// The view points into LMDB's memory without a copy: it holds until the transaction ends, and in a
// write transaction only until the next write.
ByteView to_view(const MDB_val& val) {
  return ByteView(static_cast<const uint8_t*>(val.mv_data), val.mv_size);
}

// Tells a moved-from transaction, which has no state, from an ended one, whose state has a null
// `txn`.
MDB_txn* live(const std::shared_ptr<detail::TxnState>& txn) {
  if (!txn) platform::fatal("LMDB transaction used after it was moved from");
  return txn->live();
}

}  // namespace

// mdb_strerror also knows the system's errno values, so a missing directory gets a readable text
// as well.
Error::Error(int code, Kind kind, const std::filesystem::path& dir, std::string_view db_name)
    : platform::Error(kLmdbTexts.format(kind, {dir.string(), db_name, mdb_strerror(code)})),
      code_(code),
      kind_(kind) {}

// ---- Watch and Database ----

Watch& Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    // The watch held so far must end first, or its callback would stay registered with no owner.
    reset();
    db_ = std::move(other.db_);
    id_ = other.id_;
  }
  return *this;
}

Watch::~Watch() { reset(); }

// Waits for a notification in progress on another thread, so the callback is not running once this
// returns.
void Watch::reset() {
  if (!db_) return;
  {
    std::lock_guard lock(db_->watchers_mutex);
    std::erase_if(db_->watchers, [&](const auto& w) { return w.first == id_; });
  }
  // Outside the lock's scope, because this may be the last reference, and the mutex is destroyed
  // with the state.
  db_.reset();
}

const std::string& Database::name() const { return state_->name; }
const std::filesystem::path& Database::env_path() const { return state_->env->path; }

Watch Database::watch(std::function<void()> callback) const {
  std::lock_guard lock(state_->watchers_mutex);
  uint64_t id = state_->next_watcher++;
  state_->watchers.emplace_back(id, std::move(callback));
  return Watch(state_, id);
}

// ---- Env ----

Env Env::open(const std::filesystem::path& dir, const EnvOptions& options) {
  // The state owns the environment from the start, so each throw below also closes it.
  auto state = std::make_shared<detail::EnvState>();
  state->path = dir;
  if (int rc = mdb_env_create(&state->env)) throw Error(rc, Error::Kind::OpenEnv, dir);
  // The map size and the limits on databases and readers must be set before the environment is
  // opened.
  if (int rc = mdb_env_set_mapsize(state->env, options.map_size)) {
    throw Error(rc, Error::Kind::OpenEnv, dir);
  }
  if (int rc = mdb_env_set_maxdbs(state->env, options.max_dbs)) {
    throw Error(rc, Error::Kind::OpenEnv, dir);
  }
  // Zero keeps LMDB's own default.
  if (options.max_readers != 0) {
    if (int rc = mdb_env_set_maxreaders(state->env, options.max_readers)) throw Error(rc, Error::Kind::OpenEnv, dir);
  }
  if (int rc = mdb_env_open(state->env, dir.c_str(), options.flags, options.file_mode))
    throw Error(rc, Error::Kind::OpenEnv, dir);
  return Env(std::move(state));
}

const std::filesystem::path& Env::path() const { return state_->path; }

unsigned Env::max_readers() const {
  unsigned readers = 0;
  if (int rc = mdb_env_get_maxreaders(state_->env, &readers)) throw Error(rc, Error::Kind::OpenEnv, state_->path);
  return readers;
}

ReadTxn Env::begin_read() const {
  auto txn = std::make_shared<detail::TxnState>();
  txn->env = state_;
  if (int rc = mdb_txn_begin(state_->env, nullptr, MDB_RDONLY, &txn->txn))
    throw Error(rc, Error::Kind::BeginRead, state_->path);
  return ReadTxn(std::move(txn));
}

WriteTxn Env::begin_write() const {
  auto txn = std::make_shared<detail::TxnState>();
  txn->env = state_;
  txn->write = true;
  txn->thread = std::this_thread::get_id();
  // LMDB allows one write transaction at a time, so this waits while another is open. A second one
  // begun on the same thread would wait for itself.
  if (int rc = mdb_txn_begin(state_->env, nullptr, 0, &txn->txn))
    throw Error(rc, Error::Kind::BeginWrite, state_->path);
  return WriteTxn(std::move(txn));
}

void Env::sync() const {
  // The 1 forces a synchronous flush even if the environment was opened with kNoSync or kMapAsync.
  if (int rc = mdb_env_sync(state_->env, 1)) throw Error(rc, Error::Kind::Sync, state_->path);
}

// ---- Txn ----

Txn::Txn(std::shared_ptr<detail::TxnState> state)
    : state_(std::move(state)), open_read_(state_->write ? nullptr : state_->txn) {}

// Moving a raw pointer leaves it set, so it is cleared by hand; otherwise the moved-from
// transaction would still hand it out in `handle`.
Txn::Txn(Txn&& other) noexcept
    : state_(std::move(other.state_)), open_read_(std::exchange(other.open_read_, nullptr)) {}

Txn& Txn::operator=(Txn&& other) noexcept {
  if (this != &other) {
    // The transaction held so far is aborted, not committed.
    if (active()) end_txn(false);
    state_ = std::move(other.state_);
    open_read_ = std::exchange(other.open_read_, nullptr);
  }
  return *this;
}

// A read transaction uses its cached pointer and skips the checks. Ending it clears the pointer,
// so a later use falls through to `live` and is fatal. A write transaction is checked on each
// call.
MDB_txn* Txn::handle() const { return open_read_ ? open_read_ : live(state_); }

// Whatever was not committed is dropped. A write transaction must also be destroyed on the thread
// that began it, since ending it checks the thread.
Txn::~Txn() {
  if (active()) end_txn(false);
}

bool Txn::active() const noexcept { return state_ && state_->txn; }

void Txn::end_txn(bool commit) {
  MDB_txn* txn = live(state_);
  detail::TxnState& s = *state_;
  // Marked as ended before LMDB is called, because a commit frees the transaction even when it
  // fails; the destructor must not abort it again.
  s.txn = nullptr;
  open_read_ = nullptr;
  auto written = std::move(s.written);
  s.written.clear();
  s.marks.clear();
  if (!commit) {
    mdb_txn_abort(txn);
    return;
  }
  if (int rc = mdb_txn_commit(txn)) throw Error(rc, Error::Kind::Commit, s.env->path);
  // Only after a successful commit: the writer lock is free by now, and a watcher that begins a
  // read sees the new data.
  for (const auto& db : written) db->notify();
}

std::optional<ByteView> Txn::get(const Database& db, ByteView key) const {
  MDB_val k = to_val(key);
  MDB_val v;
  int rc = mdb_get(handle(), db.dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc) throw Error(rc);
  return to_view(v);
}

Cursor Txn::cursor(const Database& db) const {
  MDB_cursor* cursor = nullptr;
  if (int rc = mdb_cursor_open(handle(), db.dbi_, &cursor)) throw Error(rc);
  return Cursor(state_, cursor);
}

uint64_t Txn::entries(const Database& db) const {
  MDB_stat stat;
  if (int rc = mdb_stat(handle(), db.dbi_, &stat)) throw Error(rc);
  return stat.ms_entries;
}

// Uses the database's own order, which need not be that of the bytes. With integer keys 1 sorts
// before 256, though on a little-endian machine 256 begins with the smaller byte.
int Txn::compare(const Database& db, ByteView a, ByteView b) const {
  MDB_val va = to_val(a), vb = to_val(b);
  return mdb_cmp(handle(), db.dbi_, &va, &vb);
}

DbStat Txn::stat(const Database& db) const {
  MDB_stat st{};
  if (int rc = mdb_stat(handle(), db.dbi_, &st)) throw Error(rc);
  // All kinds of pages count, so large values in overflow pages are included: 1 branch, 10 leaf
  // and 5 overflow pages of 4096 bytes make 65536.
  const uint64_t pages = uint64_t{st.ms_branch_pages} + st.ms_leaf_pages + st.ms_overflow_pages;
  return {st.ms_entries, pages * st.ms_psize};
}

uint64_t Txn::write_mark(const Database& db) const {
  // Called for its checks alone: ending clears the marks, so a late call would otherwise get the
  // begin mark for a database that was written.
  live(state_);
  return state_->mark_of(db.state_.get());
}

void ReadTxn::end() {
  // Ending twice is harmless; the second call does nothing.
  if (active()) end_txn(false);
}

Database WriteTxn::create_db(std::string_view name, unsigned flags) {
  // LMDB needs a zero-terminated name, which a string_view does not promise.
  const std::string name_text(name);
  MDB_dbi dbi = 0;
  if (int rc = mdb_dbi_open(live(state_), name_text.c_str(), flags | MDB_CREATE, &dbi))
    throw Error(rc, Error::Kind::CreateDb, state_->env->path, name_text);
  detail::EnvState& env = *state_->env;
  std::lock_guard lock(env.dbs_mutex);
  auto& slot = env.dbs[name_text];
  // An existing state is shared only if it is alive and has the same LMDB handle. A handle opened
  // in a transaction that aborts is closed with it, so the name may come back under another
  // number. Creating a database is not recorded as a write and so wakes no watcher.
  if (auto existing = slot.lock(); existing && existing->dbi == dbi) return Database(existing, dbi);
  auto db = std::make_shared<detail::DbState>();
  db->env = state_->env;
  db->dbi = dbi;
  db->name = name_text;
  slot = db;
  return Database(std::move(db), dbi);
}

void WriteTxn::put(const Database& db, ByteView key, ByteView value) {
  MDB_val k = to_val(key), v = to_val(value);
  // No flags: a value already stored under the key is replaced. The write is recorded only once it
  // has succeeded.
  if (int rc = mdb_put(live(state_), db.dbi_, &k, &v, 0)) throw Error(rc);
  state_->record_write(db.state_);
}

namespace {

// The room of a large reserved value is asked for, writable, in one call. In the node's writable
// map the room lies in pages of the file: pages the kernel has written back since they were
// last written are write-protected again, and filling them byte by byte would take one fault
// per page (several times slower than the kernel's own loop). A hint: a kernel that does not
// know the request leaves the pages to fault one by one.
void prefault_for_writing(void* room, size_t size) {
  constexpr size_t kLarge = size_t{1} << 20;
  if (size < kLarge) return;
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise needs a start on a page boundary. With 4096-byte pages, a room at 0x10010 is asked for
  // from 0x10000, and `end` still counts from the room's own address.
  const auto start = reinterpret_cast<uintptr_t>(room) & ~(page - 1);
  const auto end = reinterpret_cast<uintptr_t>(room) + size;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace

std::span<uint8_t> WriteTxn::reserve(const Database& db, ByteView key, size_t size) {
  MDB_val k = to_val(key), v{size, nullptr};
  // With MDB_RESERVE LMDB copies nothing and points `v` at the room in its own memory. The caller
  // must fill it before the next write or the end of the transaction.
  if (int rc = mdb_put(live(state_), db.dbi_, &k, &v, MDB_RESERVE)) throw Error(rc);
  state_->record_write(db.state_);
  prefault_for_writing(v.mv_data, size);
  return {static_cast<uint8_t*>(v.mv_data), size};
}

bool WriteTxn::del(const Database& db, ByteView key) {
  MDB_val k = to_val(key);
  int rc = mdb_del(live(state_), db.dbi_, &k, nullptr);
  // A missing key is not an error and is not recorded, so it alone wakes no watcher.
  if (rc == MDB_NOTFOUND) return false;
  if (rc) throw Error(rc);
  state_->record_write(db.state_);
  return true;
}

void WriteTxn::clear(const Database& db) {
  // The 0 empties the database but keeps it and its handle; a 1 would delete it. The write is
  // recorded even if it was empty already.
  if (int rc = mdb_drop(live(state_), db.dbi_, 0)) throw Error(rc);
  state_->record_write(db.state_);
}

void WriteTxn::commit() { end_txn(true); }

void WriteTxn::abort() { end_txn(false); }

// ---- Cursor ----

Cursor::Cursor(Cursor&& other) noexcept
    : txn_(std::move(other.txn_)), cursor_(std::exchange(other.cursor_, nullptr)) {}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this != &other) {
    // Must come before `txn_` is replaced, since closing asks the old transaction's state whether
    // the cursor still exists.
    close();
    txn_ = std::move(other.txn_);
    cursor_ = std::exchange(other.cursor_, nullptr);
  }
  return *this;
}

Cursor::~Cursor() { close(); }

// `cursor_` is tested first because a moved-from cursor has no `txn_` to ask. Clearing it makes a
// second close harmless.
void Cursor::close() noexcept {
  // A write transaction frees its cursors when it ends; a read transaction's cursor must be
  // closed by its owner, before or after the transaction ends.
  if (cursor_ && (!txn_->write || txn_->txn)) mdb_cursor_close(cursor_);
  cursor_ = nullptr;
}

// All cursor steps go through here. LMDB writes the key it found into `k`, so the item shows the
// stored key and not the one asked for. Finding nothing is an empty result, other failures throw.
std::optional<Cursor::Item> Cursor::move(int op, ByteView key) {
  txn_->live();
  MDB_val k = to_val(key);
  MDB_val v{0, nullptr};
  int rc = mdb_cursor_get(cursor_, &k, &v, static_cast<MDB_cursor_op>(op));
  if (rc == MDB_NOTFOUND) return std::nullopt;
  if (rc) throw Error(rc);
  return Item(to_view(k), to_view(v));
}

std::optional<Cursor::Item> Cursor::first() { return move(MDB_FIRST); }
std::optional<Cursor::Item> Cursor::last() { return move(MDB_LAST); }
std::optional<Cursor::Item> Cursor::next() { return move(MDB_NEXT); }
std::optional<Cursor::Item> Cursor::prev() { return move(MDB_PREV); }
// Lands on the first key equal to `key` or after it.
std::optional<Cursor::Item> Cursor::seek(ByteView key) { return move(MDB_SET_RANGE, key); }

// Finds the last key strictly before `key`. With keys 10, 20 and 30, 25 lands on 30 and steps back
// to 20, and 20 gives 10. For 40 the seek finds nothing, so the last key, 30, is the answer; for 5
// there is nothing before 10 and the result is empty.
std::optional<Cursor::Item> Cursor::seek_before(ByteView key) {
  if (move(MDB_SET_RANGE, key)) return prev();
  return last();
}

}  // namespace platform::lmdb
