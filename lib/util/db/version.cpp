/*
 * Fills the refusal text from the three version numbers and the directory, and keeps those values
 * for the accessors.
 */
#include "lib/util/db/version.hpp"

#include <string>

#include "platform/error/texts.hpp"

namespace halvern::util::db {
namespace {

constexpr std::string_view kText =
    "Incompatible DB version ({}.{}.{}). Please clear the DB (`{}`) and re-sync";

}  // namespace

// The path can be moved into `db_path_` because the base class, which reads it for the text, is
// initialised before the members.
IncompatibleVersion::IncompatibleVersion(uint64_t major, uint64_t minor, uint64_t patch,
                                         std::filesystem::path db_path)
    : platform::Error(platform::fill(kText, {std::to_string(major), std::to_string(minor),
                                             std::to_string(patch), db_path.string()})),
      major_(major),
      minor_(minor),
      patch_(patch),
      db_path_(std::move(db_path)) {}

}  // namespace halvern::util::db
