// Test support: an LMDB environment in a fresh temporary directory, removed afterwards. The
// flags are the node's; the map is small.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/error/error.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace halvern::util::db::testing {

class TempEnv {
 public:
  explicit TempEnv(uint64_t map_size = uint64_t{1} << 24, unsigned max_dbs = 38) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-db-XXXXXX").string();
    if (!mkdtemp(pattern.data())) platform::fatal("cannot create a temporary directory");
    dir_ = pattern;
    env_ = platform::lmdb::Env::open(dir_, options(map_size, max_dbs));
  }
  ~TempEnv() {
    env_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const platform::lmdb::Env& env() const { return *env_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Closes and opens the environment again (handles taken before must be dropped first).
  void reopen(uint64_t map_size = uint64_t{1} << 24, unsigned max_dbs = 38) {
    env_.reset();
    env_ = platform::lmdb::Env::open(dir_, options(map_size, max_dbs));
  }

 private:
  static platform::lmdb::EnvOptions options(uint64_t map_size, unsigned max_dbs) {
    namespace f = platform::lmdb::env_flags;
    return {.map_size = map_size,
            .max_dbs = max_dbs,
            .flags = f::kNoSync | f::kNoMetaSync | f::kWriteMap | f::kMapAsync | f::kNoReadAhead | f::kNoTls};
  }

  std::filesystem::path dir_;
  std::optional<platform::lmdb::Env> env_;
};

}  // namespace halvern::util::db::testing
