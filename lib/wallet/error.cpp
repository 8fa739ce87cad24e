/*
 * Builds the wallet's errors and their two renderings, the message and the debug form. Factories
 * for the wallet's own variants go through `make`, which fills the variant's template from
 * `kErrorTexts`; the four transparent ones bypass it and take the held error's text as it is.
 * Either way a cause's text is also kept in `inner_`, which `debug_string` prints. The factories
 * only build the value; nesting it over the cause is left to whoever throws it.
 */
#include "lib/wallet/error.hpp"

#include "platform/error/texts.hpp"
#include "platform/record/debug.hpp"

#include <fmt/format.h>

namespace halvern::wallet {

namespace {

// Indexed by the enum's numeric value in `debug_string`, so the order has to match the declaration
// of `Error::Kind` entry for entry. A variant added in the middle of the enum needs its name at
// the same place here, or the later names shift.
constexpr std::string_view kNames[] = {
    "AddressDoesNotExist", "AmountOverflow", "AmountUnderflow", "Authorization", "Bip32", "Db",
    "DbEnv", "DbWrite", "IncompatibleVersion", "Io", "NoIndex", "NoSeed", "NotEnoughFunds",
    "NoTransferDestination", "NoUtxo", "ParseMnemonic", "SeedAlreadyExists", "Utreexo",
};

using K = Error::Kind;

// The transparent variants show the held error's text.
constexpr platform::TextTable<K, 18> kErrorTexts({
    {K::AddressDoesNotExist, "address {} does not exist"},
    {K::AmountOverflow, "{}"},
    {K::AmountUnderflow, "{}"},
    {K::Authorization, "authorization error"},
    {K::Bip32, "bip32 error"},
    {K::Db, "{}"},
    {K::DbEnv, "Database env error"},
    {K::DbWrite, "Database write error"},
    {K::IncompatibleVersion, "Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync"},
    {K::Io, "io error"},
    {K::NoIndex, "no index for address {}"},
    {K::NoSeed, "wallet does not have a seed (set with RPC `set-seed-from-mnemonic`)"},
    {K::NotEnoughFunds, "not enough funds"},
    {K::NoTransferDestination, "no transfer destination"},
    {K::NoUtxo, "utxo does not exist"},
    {K::ParseMnemonic, "failed to parse mnemonic seed phrase"},
    {K::SeedAlreadyExists, "seed has already been set"},
    {K::Utreexo, "{}"},
});

}  // namespace

// `values` fill the `{}` places of the template, so they have to come in its order: for
// `IncompatibleVersion`, the version and then the path. `inner` does not enter the message.
Error Error::make(Kind kind, std::initializer_list<std::string_view> values, std::string inner) {
  return Error(kind, kErrorTexts.format(kind, values), std::move(inner));
}

Error Error::address_does_not_exist(const halvern_types::address::Address& address) {
  Error e = make(Kind::AddressDoesNotExist, {address.as_base58()});
  // `make` handles only texts, so the address itself is added afterwards for callers that read it
  // with `address()`.
  e.address_ = address;
  return e;
}

Error Error::amount_overflow(const platform::Error& inner) {
  return Error(Kind::AmountOverflow, Transparent{}, inner.text());
}
Error Error::amount_underflow(const platform::Error& inner) {
  return Error(Kind::AmountUnderflow, Transparent{}, inner.text());
}
Error Error::db(const platform::Error& inner) { return Error(Kind::Db, Transparent{}, inner.text()); }
Error Error::utreexo(const platform::Error& inner) { return Error(Kind::Utreexo, Transparent{}, inner.text()); }

Error Error::authorization(const std::exception& cause) { return make(Kind::Authorization, {}, cause.what()); }
Error Error::bip32(const std::exception& cause) { return make(Kind::Bip32, {}, cause.what()); }
Error Error::db_env(const std::exception& cause) { return make(Kind::DbEnv, {}, cause.what()); }
Error Error::db_write(const std::exception& cause) { return make(Kind::DbWrite, {}, cause.what()); }
Error Error::io(const std::exception& cause) { return make(Kind::Io, {}, cause.what()); }
Error Error::parse_mnemonic(const std::exception& cause) { return make(Kind::ParseMnemonic, {}, cause.what()); }

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  // The path is read here before it is moved into the error below; in the other order the message
  // could lose it.
  Error e = make(Kind::IncompatibleVersion, {version.to_string(), db_path.string()});
  e.version_ = version;
  e.db_path_ = std::move(db_path);
  return e;
}

Error Error::no_index(const halvern_types::address::Address& address) {
  Error e = make(Kind::NoIndex, {address.as_base58()});
  e.address_ = address;
  return e;
}

// These carry neither values nor a cause, so `debug_string` has to list their kinds to print the
// bare name.
Error Error::no_seed() { return make(Kind::NoSeed); }
Error Error::not_enough_funds() { return make(Kind::NotEnoughFunds); }
Error Error::no_transfer_destination() { return make(Kind::NoTransferDestination); }
Error Error::no_utxo() { return make(Kind::NoUtxo); }
Error Error::seed_already_exists() { return make(Kind::SeedAlreadyExists); }

// An error's debug form, not a record's: the variant's name with the cause's text or its fields.
std::string Error::debug_string() const {
  const std::string_view name = kNames[static_cast<size_t>(kind_)];
  switch (kind_) {
    case Kind::AddressDoesNotExist:
    case Kind::NoIndex:
      return fmt::format("{} {{ address: {} }}", name, address_.as_base58());
    case Kind::IncompatibleVersion:
      return fmt::format("{} {{ version: {}, db_path: \"{}\" }}", name, platform::record::debug_string(version_), db_path_.string());
    case Kind::NoSeed:
    case Kind::NotEnoughFunds:
    case Kind::NoTransferDestination:
    case Kind::NoUtxo:
    case Kind::SeedAlreadyExists:
      return std::string(name);
    // The variants that hold a cause's text, transparent or not, as in `Io(...)`. A new variant
    // without a cause needs a case above, or it prints with empty parentheses.
    default:
      return fmt::format("{}({})", name, inner_);
  }
}

}  // namespace halvern::wallet
