// Failures of the typed database layer. Each names the operation, the database and the
// environment's directory; its nested cause is the LMDB failure (`platform::lmdb::Error`) or
// the decoding failure (`platform::codec::DecodeError`). Every store wraps these in its own
// `Db` variant, which shows the text unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::util::db {

class Error : public platform::Error {
 public:
  enum class Kind {
    Read,      // names the key
    Write,     // names the key and the value
    Delete,    // names the key
    Missing,   // names the key
    Last,
    IterInit,
    IterItem,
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
  // The variant's text for `db`, naming the bytes shown in `first` and `second`.
  Error(Kind kind, const platform::lmdb::Database& db, std::string_view first = {},
        std::string_view second = {});
  Kind kind_;
};

// Inside a catch block: throws `error` with the handled LMDB or decoding failure as its nested
// cause; any other exception is rethrown unchanged.
[[noreturn]] void throw_wrapped(Error error);

// The display of stored bytes in the errors' texts.
std::string show_bytes(std::span<const uint8_t> bytes);

}  // namespace halvern::util::db
