// Test support for LMDB: a fresh temporary directory, removed with everything in it afterwards,
// and the environment flags the node opens its databases with.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error/error.hpp"
#include "platform/lmdb/lmdb.hpp"

namespace platform::lmdb::testing {

// The node's flags: no syncs (the node never relies on them), a writable map, no read-ahead, and
// read transactions that may move between threads.
inline constexpr unsigned kNodeFlags = env_flags::kNoSync | env_flags::kNoMetaSync |
                                       env_flags::kWriteMap | env_flags::kMapAsync |
                                       env_flags::kNoReadAhead | env_flags::kNoTls;

class TempDir {
 public:
  // A new empty directory "<prefix>-XXXXXX" in the system's temporary directory.
  explicit TempDir(std::string_view prefix = "quorvel-lmdb") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) platform::fatal("cannot create a temporary directory");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::lmdb::testing
