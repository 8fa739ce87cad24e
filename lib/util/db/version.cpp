#include "lib/util/db/version.hpp"

#include <string>

namespace halvern::util::db {

IncompatibleVersion::IncompatibleVersion(uint64_t major, uint64_t minor, uint64_t patch,
                                         std::filesystem::path db_path)
    : platform::Error("Incompatible DB version (" + std::to_string(major) + "." + std::to_string(minor) + "." +
                      std::to_string(patch) + "). Please clear the DB (`" + db_path.string() + "`) and re-sync"),
      major_(major),
      minor_(minor),
      patch_(patch),
      db_path_(std::move(db_path)) {}

}  // namespace halvern::util::db
