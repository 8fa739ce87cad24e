#include "lib/wallet/error.hpp"

#include "platform/record/debug.hpp"

#include <fmt/format.h>

namespace halvern::wallet {

namespace {

constexpr std::string_view kNames[] = {
    "AddressDoesNotExist", "AmountOverflow", "AmountUnderflow", "Authorization", "Bip32", "Db",
    "DbEnv", "DbWrite", "IncompatibleVersion", "Io", "NoIndex", "NoSeed", "NotEnoughFunds",
    "NoTransferDestination", "NoUtxo", "ParseMnemonic", "SeedAlreadyExists", "Utreexo",
};

}  // namespace

Error Error::address_does_not_exist(const halvern_types::address::Address& address) {
  Error e(Kind::AddressDoesNotExist, fmt::format("address {} does not exist", address.as_base58()));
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

Error Error::authorization(const std::exception& cause) {
  return Error(Kind::Authorization, "authorization error", cause.what());
}
Error Error::bip32(const std::exception& cause) { return Error(Kind::Bip32, "bip32 error", cause.what()); }
Error Error::db_env(const std::exception& cause) { return Error(Kind::DbEnv, "Database env error", cause.what()); }
Error Error::db_write(const std::exception& cause) {
  return Error(Kind::DbWrite, "Database write error", cause.what());
}
Error Error::io(const std::exception& cause) { return Error(Kind::Io, "io error", cause.what()); }
Error Error::parse_mnemonic(const std::exception& cause) {
  return Error(Kind::ParseMnemonic, "failed to parse mnemonic seed phrase", cause.what());
}

Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  Error e(Kind::IncompatibleVersion,
          fmt::format("Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync", version.to_string(),
                      db_path.string()));
  e.version_ = version;
  e.db_path_ = std::move(db_path);
  return e;
}

Error Error::no_index(const halvern_types::address::Address& address) {
  Error e(Kind::NoIndex, fmt::format("no index for address {}", address.as_base58()));
  e.address_ = address;
  return e;
}

Error Error::no_seed() {
  return Error(Kind::NoSeed, "wallet does not have a seed (set with RPC `set-seed-from-mnemonic`)");
}
Error Error::not_enough_funds() { return Error(Kind::NotEnoughFunds, "not enough funds"); }
Error Error::no_transfer_destination() { return Error(Kind::NoTransferDestination, "no transfer destination"); }
Error Error::no_utxo() { return Error(Kind::NoUtxo, "utxo does not exist"); }
Error Error::seed_already_exists() { return Error(Kind::SeedAlreadyExists, "seed has already been set"); }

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
    default:
      return fmt::format("{}({})", name, inner_);
  }
}

void rethrow_transparent(Error outer) {
  std::exception_ptr inner = std::current_exception();
  try {
    throw;
  } catch (const platform::Error& handled) {
    auto* nested = dynamic_cast<const std::nested_exception*>(&handled);
    if (handled.transparent() && nested && nested->nested_ptr()) inner = nested->nested_ptr();
  } catch (...) {
  }
  try {
    std::rethrow_exception(inner);
  } catch (...) {
    std::throw_with_nested(std::move(outer));
  }
}

}  // namespace halvern::wallet
