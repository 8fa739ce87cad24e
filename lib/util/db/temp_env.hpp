// Test support: an LMDB environment in a fresh temporary directory, removed afterwards. The
// flags are the node's; the map is small.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/lmdb/lmdb.hpp"
#include "platform/lmdb/test_support.hpp"

namespace halvern::util::db::testing {

class TempEnv {
 public:
  // Room for the read transactions of many connection tasks at once, as the node has.
  static constexpr unsigned kMaxReaders = 1024;

  explicit TempEnv(uint64_t map_size = uint64_t{1} << 24, unsigned max_dbs = 38) {
    reopen(map_size, max_dbs);
  }
  ~TempEnv() { env_.reset(); }  // before the directory goes
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const platform::lmdb::Env& env() const { return *env_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Closes and opens the environment again (handles taken before must be dropped first).
  void reopen(uint64_t map_size = uint64_t{1} << 24, unsigned max_dbs = 38) {
    env_.reset();
    env_ = platform::lmdb::Env::open(
        dir_.path(), {.map_size = map_size,
                      .max_dbs = max_dbs,
                      .max_readers = kMaxReaders,
                      .flags = platform::lmdb::testing::kNodeFlags});
  }

 private:
  platform::lmdb::testing::TempDir dir_{"quorvel-db"};
  std::optional<platform::lmdb::Env> env_;
};

}  // namespace halvern::util::db::testing
