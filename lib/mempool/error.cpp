#include "lib/mempool/error.hpp"

#include <fmt/format.h>

namespace halvern::mempool {

namespace {
std::string plain_text(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::DbEnv: return "Database env error";
    case Error::Kind::DbWrite: return "Database write error";
    case Error::Kind::UtxoDoubleSpent: return "can't add transaction, utxo double spent";
    default: platform::fatal("mempool error variant needs its fields");
  }
}
}  // namespace

Error::Error(Kind kind) : platform::Error(plain_text(kind)), kind_(kind) {}

Error Error::transparent(Kind kind, const platform::Error& inner) {
  if (kind != Kind::Db && kind != Kind::Utreexo) platform::fatal("mempool error variant is not transparent");
  return Error(kind, Transparent{}, inner.text());
}

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  return Error(Kind::IncompatibleVersion, fmt::format("Incompatible DB version ({}). Please clear the DB (`{}`) and "
                                                      "re-sync",
                                                      version.to_string(), db_path.string()));
}

Error Error::full(uint64_t transactions, uint64_t bytes, uint64_t max_transactions, uint64_t max_bytes) {
  return Error(Kind::Full, fmt::format("can't add transaction, mempool full ({} transactions, {} bytes; at most {} "
                                       "transactions, {} bytes)",
                                       transactions, bytes, max_transactions, max_bytes));
}

}  // namespace halvern::mempool
