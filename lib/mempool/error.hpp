// The mempool's error: one `Kind` per variant in a fixed order, a fixed display text per
// variant (the table in error.cpp). `Db` and `Utreexo` are transparent (they show the wrapped error's text and pass on its
// cause); `DbEnv` and `DbWrite` carry the environment's error as their cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/error/error.hpp"
#include "types/version.hpp"

namespace halvern::mempool {

class Error : public platform::Error {
 public:
  enum class Kind {
    Db,                   // transparent
    DbEnv,
    DbWrite,
    IncompatibleVersion,
    Utreexo,              // transparent
    UtxoDoubleSpent,
    Full,
  };

  // DbEnv, DbWrite, UtxoDoubleSpent; to be thrown nested over the cause where one exists.
  explicit Error(Kind kind);
  // Db or Utreexo over `inner`; to be thrown nested over `inner`'s cause.
  static Error transparent(Kind kind, const platform::Error& inner);
  static Error incompatible_version(halvern_types::Version version, std::filesystem::path db_path);
  // The pool holds `transactions` transactions in `bytes` stored bytes, reaching one of the
  // bounds `max_transactions` and `max_bytes`.
  static Error full(uint64_t transactions, uint64_t bytes, uint64_t max_transactions, uint64_t max_bytes);

  Kind kind() const noexcept { return kind_; }

 private:
  static Error make(Kind kind, std::initializer_list<std::string_view> values);
  Error(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Error(Kind kind, Transparent, std::string inner_text)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind) {}
  Kind kind_;
};

}  // namespace halvern::mempool
