// Failures of the typed database layer. Each names the operation, the database and the
// environment's directory; its nested cause is the LMDB failure (`platform::lmdb::Error`) or
// the decoding failure (`platform::codec::DecodeError`). Every store wraps these in its own
// `Db` variant, which shows the text unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/error/error.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::util::db {

class Error : public platform::Error {
 public:
  enum class Kind {
    Read,      // "Failed to read from db `{}` at `{}` ({})" with the key
    Write,     // "Failed to write to db `{}` at `{}` ({}, {})" with the key and the value
    Delete,    // "Failed to delete from db `{}` at `{}` ({})" with the key
    Missing,   // "Missing value from db `{}` at `{}` (key: {})"
    Last,      // "Failed to fetch last item for db `{}` at `{}`"
    IterInit,  // "Failed to initialize read-only iterator for db `{}` at `{}`"
    IterItem,  // "Failed to read item of read-only iterator for db `{}` at `{}`"
  };

  // Keys and values show as lower-case hex of their stored bytes; beyond the first 128 bytes
  // the rest is elided as "… (N bytes)", so a failed write of a large record stays readable.
  static Error read(const platform::lmdb::Database& db, std::span<const uint8_t> key);
  static Error write(const platform::lmdb::Database& db, std::span<const uint8_t> key,
                     std::span<const uint8_t> value);
  static Error del(const platform::lmdb::Database& db, std::span<const uint8_t> key);
  static Error missing(const platform::lmdb::Database& db, std::span<const uint8_t> key);
  static Error last(const platform::lmdb::Database& db);
  static Error iter_init(const platform::lmdb::Database& db);
  static Error iter_item(const platform::lmdb::Database& db);

  Kind kind() const noexcept { return kind_; }

 private:
  Error(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

// Inside a catch block: throws `error` with the handled LMDB or decoding failure as its nested
// cause; any other exception is rethrown unchanged.
[[noreturn]] void throw_wrapped(Error error);

// The display of stored bytes in the texts above.
std::string show_bytes(std::span<const uint8_t> bytes);

}  // namespace halvern::util::db
