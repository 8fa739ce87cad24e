// Typed databases: a named LMDB database whose keys and values go through codecs (the storage
// encoding unless told otherwise). A handle is cheap to copy; copies share the database and its
// watchers. Every operation works inside the caller's transaction and never ends it; a read
// takes a read or a write transaction, a change takes a write transaction. Failures throw
// `Error` (error.hpp) naming the operation, the database and the environment's directory, with
// the LMDB or decoding failure as nested cause; the caller then abandons its write transaction.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/util/db/codec.hpp"
#include "lib/util/db/error.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::util::db {

enum class Direction { Forward, Backward };

template <class K, class V, class KC = DefaultCodec<K>, class VC = DefaultCodec<V>>
  requires Codec<KC, K> && Codec<VC, V>
class Database {
 public:
  using Key = K;
  using Value = V;
  using Item = std::pair<K, V>;

  // Walks a database in key order or its reverse, optionally within [from, to) of key order.
  // Must not outlive its transaction. `next()` yields the next item, or none at the end.
  // Failures: a cursor that cannot be placed throws Error::iter_init; a failed move or an item
  // that cannot be decoded throws Error::iter_item, after which the walk is over.
  class Iter {
   public:
    std::optional<Item> next() {
      if (done_) return std::nullopt;
      std::optional<platform::lmdb::Cursor::Item> raw;
      if (!cursor_) {
        try {
          cursor_.emplace(txn_->cursor(db_));
          if (direction_ == Direction::Forward)
            raw = from_ ? cursor_->seek(*from_) : cursor_->first();
          else
            raw = to_ ? cursor_->seek_before(*to_) : cursor_->last();
        } catch (...) {
          done_ = true;
          throw_wrapped(Error::iter_init(db_));
        }
      } else {
        try {
          raw = direction_ == Direction::Forward ? cursor_->next() : cursor_->prev();
        } catch (...) {
          done_ = true;
          throw_wrapped(Error::iter_item(db_));
        }
      }
      if (!raw || past_end(raw->first)) {
        done_ = true;
        return std::nullopt;
      }
      try {
        return Item(KC::decode(raw->first), VC::decode(raw->second));
      } catch (...) {
        done_ = true;
        throw_wrapped(Error::iter_item(db_));
      }
    }

    // Input iteration for range-for loops, over next().
    class iterator {
     public:
      using value_type = Item;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      const Item& operator*() const { return *current_; }
      const Item* operator->() const { return &*current_; }
      iterator& operator++() {
        current_ = iter_->next();
        return *this;
      }
      void operator++(int) { ++*this; }
      friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

     private:
      friend class Iter;
      explicit iterator(Iter* iter) : iter_(iter), current_(iter->next()) {}
      Iter* iter_ = nullptr;
      std::optional<Item> current_;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

   private:
    friend class Database;
    Iter(const platform::lmdb::Txn& txn, platform::lmdb::Database db, Direction direction,
         std::optional<Bytes> from, std::optional<Bytes> to)
        : txn_(&txn), db_(std::move(db)), direction_(direction), from_(std::move(from)), to_(std::move(to)) {}

    bool past_end(ByteView key) const {
      if (direction_ == Direction::Forward) return to_ && txn_->compare(db_, key, *to_) >= 0;
      return from_ && txn_->compare(db_, key, *from_) < 0;
    }

    const platform::lmdb::Txn* txn_;
    platform::lmdb::Database db_;
    Direction direction_;
    std::optional<Bytes> from_, to_;
    std::optional<platform::lmdb::Cursor> cursor_;
    bool done_ = false;
  };

  // Creates the named database, or opens it when it exists; `flags` from
  // platform::lmdb::db_flags. Throws platform::lmdb::Error (the store's environment error).
  static Database create(platform::lmdb::WriteTxn& txn, std::string_view name, unsigned flags = 0) {
    return Database(txn.create_db(name, flags));
  }

  const std::string& name() const { return db_.name(); }
  const std::filesystem::path& env_path() const { return db_.env_path(); }
  const platform::lmdb::Database& raw() const { return db_; }

  // The value under `key`, or none. A failed read or undecodable value: Error::read.
  std::optional<V> try_get(const platform::lmdb::Txn& txn, const K& key) const {
    const auto encoded = KC::encode(key);
    const ByteView k(encoded);
    try {
      auto found = txn.get(db_, k);
      if (!found) return std::nullopt;
      return VC::decode(*found);
    } catch (...) {
      throw_wrapped(Error::read(db_, k));
    }
  }

  // As try_get, decoding into `out`, whose memory the value codec may reuse; false, with `out`
  // untouched, when the key is absent. After a failure `out` holds some valid value.
  bool try_get_into(const platform::lmdb::Txn& txn, const K& key, V& out) const
    requires requires(ByteView bytes, V& value) { VC::decode_into(bytes, value); }
  {
    const auto encoded = KC::encode(key);
    const ByteView k(encoded);
    try {
      auto found = txn.get(db_, k);
      if (!found) return false;
      VC::decode_into(*found, out);
      return true;
    } catch (...) {
      throw_wrapped(Error::read(db_, k));
    }
  }

  // A value looked up and not yet decoded: try_get_into in two steps, so that a large value can
  // be decoded on another thread while the transaction's own thread goes on. It stays valid
  // while its transaction lives and writes nothing to this database.
  class Found {
   public:
    // Decodes the value into `out` as try_get_into does; callable from any thread, one at a
    // time. An undecodable value: Error::read.
    void decode_into(V& out) const
      requires requires(ByteView bytes, V& value) { VC::decode_into(bytes, value); }
    {
      try {
        VC::decode_into(value_, out);
      } catch (...) {
        throw_wrapped(Error::read(db_, key_));
      }
    }

   private:
    friend class Database;
    Found(platform::lmdb::Database db, Bytes key, ByteView value)
        : db_(std::move(db)), key_(std::move(key)), value_(value) {}
    platform::lmdb::Database db_;
    Bytes key_;
    ByteView value_;
  };

  // The lookup half of try_get_into: none when the key is absent. A failed read: Error::read.
  std::optional<Found> try_find(const platform::lmdb::Txn& txn, const K& key) const {
    const auto encoded = KC::encode(key);
    const ByteView k(encoded);
    std::optional<ByteView> found;
    try {
      found = txn.get(db_, k);
    } catch (...) {
      throw_wrapped(Error::read(db_, k));
    }
    if (!found) return std::nullopt;
    return Found(db_, Bytes(k.begin(), k.end()), *found);
  }

  // As try_get; an absent key is Error::missing.
  V get(const platform::lmdb::Txn& txn, const K& key) const {
    if (auto value = try_get(txn, key)) return std::move(*value);
    const auto encoded = KC::encode(key);
    throw Error::missing(db_, ByteView(encoded));
  }

  // Whether `key` is present (the value is not decoded). A failed read: Error::read.
  bool contains(const platform::lmdb::Txn& txn, const K& key) const {
    const auto encoded = KC::encode(key);
    const ByteView k(encoded);
    try {
      return txn.get(db_, k).has_value();
    } catch (...) {
      throw_wrapped(Error::read(db_, k));
    }
  }

  // Stores `value` under `key`, replacing any earlier value. Failure: Error::write.
  void put(platform::lmdb::WriteTxn& txn, const K& key, const V& value) const {
    const auto encoded_key = KC::encode(key);
    const auto encoded_value = VC::encode(value);
    const ByteView k(encoded_key), v(encoded_value);
    try {
      txn.put(db_, k, v);
    } catch (...) {
      throw_wrapped(Error::write(db_, k, v));
    }
  }

  // Stores under `key` a value of `size` bytes that `fill(std::span<uint8_t>)` writes straight into
  // the room the store makes for it; it must write exactly the bytes the value codec would, and
  // use this transaction for nothing else meanwhile. A failure to make room: Error::write, with
  // no value shown.
  template <class Fill>
  void put_in_place(platform::lmdb::WriteTxn& txn, const K& key, size_t size, Fill&& fill) const {
    const auto encoded_key = KC::encode(key);
    const ByteView k(encoded_key);
    std::span<uint8_t> room;
    try {
      room = txn.reserve(db_, k, size);
    } catch (...) {
      throw_wrapped(Error::write(db_, k, {}));
    }
    std::forward<Fill>(fill)(room);
  }

  // Removes `key`; false when it was absent. Failure: Error::del.
  bool del(platform::lmdb::WriteTxn& txn, const K& key) const {
    const auto encoded = KC::encode(key);
    const ByteView k(encoded);
    try {
      return txn.del(db_, k);
    } catch (...) {
      throw_wrapped(Error::del(db_, k));
    }
  }

  // The item with the smallest key, or none; failures as for Iter.
  std::optional<Item> first(const platform::lmdb::Txn& txn) const { return iter(txn).next(); }

  // The item with the greatest key, or none. Failure: Error::last.
  std::optional<Item> last(const platform::lmdb::Txn& txn) const {
    try {
      auto raw = txn.cursor(db_).last();
      if (!raw) return std::nullopt;
      return Item(KC::decode(raw->first), VC::decode(raw->second));
    } catch (...) {
      throw_wrapped(Error::last(db_));
    }
  }

  // Every item, in key order or its reverse.
  Iter iter(const platform::lmdb::Txn& txn, Direction direction = Direction::Forward) const {
    return Iter(txn, db_, direction, std::nullopt, std::nullopt);
  }

  // The items whose keys lie in [from, to) of the database's key order (an absent bound is
  // open), ascending or descending.
  Iter range(const platform::lmdb::Txn& txn, const std::optional<K>& from, const std::optional<K>& to,
             Direction direction = Direction::Forward) const {
    return Iter(txn, db_, direction, bound(from), bound(to));
  }

  // See platform::lmdb::Database::watch: `callback` runs after each committed transaction
  // that changed this database; it must be cheap and only post the news onwards.
  [[nodiscard]] platform::lmdb::Watch watch(std::function<void()> callback) const {
    return db_.watch(std::move(callback));
  }

 private:
  explicit Database(platform::lmdb::Database db) : db_(std::move(db)) {}

  static std::optional<Bytes> bound(const std::optional<K>& key) {
    if (!key) return std::nullopt;
    const auto encoded = KC::encode(*key);
    const ByteView view(encoded);
    return Bytes(view.begin(), view.end());
  }

  platform::lmdb::Database db_;
};

}  // namespace halvern::util::db
