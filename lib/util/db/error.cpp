#include "lib/util/db/error.hpp"

#include "platform/codec/codec.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::util::db {

namespace {

constexpr size_t kShownBytes = 128;

std::string where(const platform::lmdb::Database& db) {
  return "db `" + db.name() + "` at `" + db.env_path().string() + "`";
}

}  // namespace

std::string show_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() <= kShownBytes) return halvern_types::util::to_hex(bytes);
  return halvern_types::util::to_hex(bytes.first(kShownBytes)) + "… (" + std::to_string(bytes.size()) +
         " bytes)";
}

void throw_wrapped(Error error) {
  try {
    throw;
  } catch (const platform::lmdb::Error&) {
    std::throw_with_nested(std::move(error));
  } catch (const platform::codec::DecodeError&) {
    std::throw_with_nested(std::move(error));
  }
}

Error Error::read(const platform::lmdb::Database& db, std::span<const uint8_t> key) {
  return Error(Kind::Read, "Failed to read from " + where(db) + " (" + show_bytes(key) + ")");
}

Error Error::write(const platform::lmdb::Database& db, std::span<const uint8_t> key,
                   std::span<const uint8_t> value) {
  return Error(Kind::Write,
               "Failed to write to " + where(db) + " (" + show_bytes(key) + ", " + show_bytes(value) + ")");
}

Error Error::del(const platform::lmdb::Database& db, std::span<const uint8_t> key) {
  return Error(Kind::Delete, "Failed to delete from " + where(db) + " (" + show_bytes(key) + ")");
}

Error Error::missing(const platform::lmdb::Database& db, std::span<const uint8_t> key) {
  return Error(Kind::Missing, "Missing value from " + where(db) + " (key: " + show_bytes(key) + ")");
}

Error Error::last(const platform::lmdb::Database& db) {
  return Error(Kind::Last, "Failed to fetch last item for " + where(db));
}

Error Error::iter_init(const platform::lmdb::Database& db) {
  return Error(Kind::IterInit, "Failed to initialize read-only iterator for " + where(db));
}

Error Error::iter_item(const platform::lmdb::Database& db) {
  return Error(Kind::IterItem, "Failed to read item of read-only iterator for " + where(db));
}

}  // namespace halvern::util::db
