/*
 * Builds the texts of database failures and attaches their causes. The factories render keys and
 * values with show_bytes and pass them to the private constructor, which fills in the kind's
 * template. Database's catch blocks hand the result to throw_wrapped, whereas a missing value is
 * thrown directly, having no cause.
 */
#include "lib/util/db/error.hpp"

#include "platform/codec/codec.hpp"
#include "platform/error/nest.hpp"
#include "platform/error/texts.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::util::db {

namespace {

constexpr size_t kShownBytes = 128;

// Each names the database and the environment's directory first, then the bytes shown.
constexpr platform::TextTable<Error::Kind, 7> kErrorTexts({
    {Error::Kind::Read, "Failed to read from db `{}` at `{}` ({})"},
    {Error::Kind::Write, "Failed to write to db `{}` at `{}` ({}, {})"},
    {Error::Kind::Delete, "Failed to delete from db `{}` at `{}` ({})"},
    {Error::Kind::Missing, "Missing value from db `{}` at `{}` (key: {})"},
    {Error::Kind::Last, "Failed to fetch last item for db `{}` at `{}`"},
    {Error::Kind::IterInit, "Failed to initialize read-only iterator for db `{}` at `{}`"},
    {Error::Kind::IterItem, "Failed to read item of read-only iterator for db `{}` at `{}`"},
});

}  // namespace

std::string show_bytes(std::span<const uint8_t> bytes) {
  // The limit is inclusive: 128 bytes show in full as 256 digits, while 129 bytes show the same
  // 256 digits followed by the length.
  if (bytes.size() <= kShownBytes) return halvern_types::util::to_hex(bytes);
  return halvern_types::util::to_hex(bytes.first(kShownBytes)) + "… (" + std::to_string(bytes.size()) +
         " bytes)";
}

void throw_wrapped(Error error) {
  // The lambda moves `error` out, so it can supply the exception only once.
  platform::rethrow_converted<platform::lmdb::Error, platform::codec::DecodeError>([&] { return std::move(error); });
}

// All four arguments are passed for every kind. Kinds that show no bytes, such as Last, leave
// `first` and `second` empty and have no place for them in their template.
Error::Error(Kind kind, const platform::lmdb::Database& db, std::string_view first,
             std::string_view second)
    : platform::Error(kErrorTexts.format(kind, {db.name(), db.env_path().string(), first, second})),
      kind_(kind) {}

Error Error::read(const platform::lmdb::Database& db, std::span<const uint8_t> key) {
  return Error(Kind::Read, db, show_bytes(key));
}

Error Error::write(const platform::lmdb::Database& db, std::span<const uint8_t> key,
                   std::span<const uint8_t> value) {
  // An empty value leaves nothing after the comma, as when put_in_place fails to get room.
  return Error(Kind::Write, db, show_bytes(key), show_bytes(value));
}

Error Error::del(const platform::lmdb::Database& db, std::span<const uint8_t> key) {
  return Error(Kind::Delete, db, show_bytes(key));
}

Error Error::missing(const platform::lmdb::Database& db, std::span<const uint8_t> key) {
  return Error(Kind::Missing, db, show_bytes(key));
}

Error Error::last(const platform::lmdb::Database& db) { return Error(Kind::Last, db); }

Error Error::iter_init(const platform::lmdb::Database& db) { return Error(Kind::IterInit, db); }

Error Error::iter_item(const platform::lmdb::Database& db) { return Error(Kind::IterItem, db); }

}  // namespace halvern::util::db
