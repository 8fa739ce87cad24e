/*
 * Builds the mempool's errors from one table of text patterns keyed by kind. Kinds with fields go
 * through factories that fill the placeholders, transparent kinds take over the inner error's
 * text, and the rest use their pattern as it stands. A constructor that does not suit the kind's
 * pattern ends in platform::fatal.
 */
#include "lib/mempool/error.hpp"

#include "platform/error/texts.hpp"

namespace halvern::mempool {

namespace {

using K = Error::Kind;

// The transparent variants show the wrapped error's text.
constexpr platform::TextTable<K, 7> kErrorTexts({
    {K::Db, "{}"},
    {K::DbEnv, "Database env error"},
    {K::DbWrite, "Database write error"},
    {K::IncompatibleVersion, "Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync"},
    {K::Utreexo, "{}"},
    {K::UtxoDoubleSpent, "can't add transaction, utxo double spent"},
    {K::Full, "can't add transaction, mempool full ({} transactions, {} bytes; at most {} transactions, {} bytes)"},
});

}  // namespace

Error Error::make(Kind kind, std::initializer_list<std::string_view> values) {
  return Error(kind, kErrorTexts.format(kind, values));
}

// A pattern with a placeholder would be shown raw, so Full, IncompatibleVersion and the
// transparent kinds are refused here.
Error::Error(Kind kind) : platform::Error(std::string(kErrorTexts.pattern(kind))), kind_(kind) {
  if (kErrorTexts.pattern(kind).find("{}") != std::string_view::npos)
    platform::fatal("mempool error variant needs its fields");
}

Error Error::transparent(Kind kind, const platform::Error& inner) {
  // Compares the whole pattern: IncompatibleVersion contains a placeholder too but must not pass.
  if (kErrorTexts.pattern(kind) != "{}") platform::fatal("mempool error variant is not transparent");
  return Error(kind, Transparent{}, inner.text());
}

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  return make(Kind::IncompatibleVersion, {version.to_string(), db_path.string()});
}

Error Error::full(uint64_t transactions, uint64_t bytes, uint64_t max_transactions, uint64_t max_bytes) {
  // The values fill the placeholders by position, so their order must follow the table: current
  // transactions and bytes, then the two bounds.
  return make(Kind::Full, {std::to_string(transactions), std::to_string(bytes), std::to_string(max_transactions),
                           std::to_string(max_bytes)});
}

}  // namespace halvern::mempool
