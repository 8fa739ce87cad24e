// The version rule every store applies to its version record when it opens.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <tuple>

#include "lib/util/db/database.hpp"

namespace halvern::util::db {

// A stored version below the store's minimum; its text names the stored version and the
// environment's directory, and asks for a clear and re-sync.
class IncompatibleVersion : public platform::Error {
 public:
  IncompatibleVersion(uint64_t major, uint64_t minor, uint64_t patch, std::filesystem::path db_path);

  uint64_t major_version() const noexcept { return major_; }
  uint64_t minor_version() const noexcept { return minor_; }
  uint64_t patch_version() const noexcept { return patch_; }
  const std::filesystem::path& db_path() const noexcept { return db_path_; }

 private:
  uint64_t major_, minor_, patch_;
  std::filesystem::path db_path_;
};

template <class V>
concept VersionRecord = requires(const V& v) {
  { v.major } -> std::convertible_to<uint64_t>;
  { v.minor } -> std::convertible_to<uint64_t>;
  { v.patch } -> std::convertible_to<uint64_t>;
};

// Inside the store's opening write transaction: an absent record becomes `current`; a stored
// version below `minimum` in (major, minor, patch) order throws IncompatibleVersion (the caller
// must then not commit); any other stored version is accepted and left as stored. Returns the
// version now on record. A failed read or write throws Error.
template <VersionRecord V, class VC>
V check_version(const Database<UnitKey, V, UnitKeyCodec, VC>& db, platform::lmdb::WriteTxn& txn,
                const V& current, const V& minimum) {
  auto stored = db.try_get(txn, UnitKey{});
  if (!stored) {
    db.put(txn, UnitKey{}, current);
    return current;
  }
  auto numbers = [](const V& v) {
    return std::tuple<uint64_t, uint64_t, uint64_t>(v.major, v.minor, v.patch);
  };
  if (numbers(*stored) < numbers(minimum))
    throw IncompatibleVersion(stored->major, stored->minor, stored->patch, db.env_path());
  return *stored;
}

}  // namespace halvern::util::db
