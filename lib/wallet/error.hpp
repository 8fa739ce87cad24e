// The wallet's error. Variants that only pass a lower error on (`AmountOverflow`,
// `AmountUnderflow`, `Db`, `Utreexo`) are transparent: they show the held error's text and are
// thrown nested over it, so a rendered chain shows that text once and continues with the held
// error's own cause. `Authorization`, `Bip32`, `DbEnv`, `DbWrite`, `Io` and `ParseMnemonic` are
// thrown nested over their cause. No text or debug form of any variant holds a secret.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "platform/error/error.hpp"
#include "types/address.hpp"
#include "types/version.hpp"

namespace halvern::wallet {

class Error : public platform::Error {
 public:
  enum class Kind {
    AddressDoesNotExist,    // "address {} does not exist"
    AmountOverflow,         // transparent: "Bitcoin amount overflow"
    AmountUnderflow,        // transparent: "Bitcoin amount underflow"
    Authorization,          // "authorization error"
    Bip32,                  // "bip32 error"
    Db,                     // transparent over the storage error
    DbEnv,                  // "Database env error"
    DbWrite,                // "Database write error"
    IncompatibleVersion,    // "Incompatible DB version ({}). Please clear the DB (`{}`) and re-sync"
    Io,                     // "io error"
    NoIndex,                // "no index for address {}"
    NoSeed,                 // "wallet does not have a seed (set with RPC `set-seed-from-mnemonic`)"
    NotEnoughFunds,         // "not enough funds"
    NoTransferDestination,  // "no transfer destination"
    NoUtxo,                 // "utxo does not exist"
    ParseMnemonic,          // "failed to parse mnemonic seed phrase"
    SeedAlreadyExists,      // "seed has already been set"
    Utreexo,                // transparent over the accumulator's error
  };

  static Error address_does_not_exist(const halvern_types::address::Address& address);
  // Transparent wrappers, to be thrown nested over `inner`.
  static Error amount_overflow(const platform::Error& inner);
  static Error amount_underflow(const platform::Error& inner);
  static Error db(const platform::Error& inner);
  static Error utreexo(const platform::Error& inner);
  // To be thrown nested over their cause; the debug form shows the cause's text.
  static Error authorization(const std::exception& cause);
  static Error bip32(const std::exception& cause);
  static Error db_env(const std::exception& cause);
  static Error db_write(const std::exception& cause);
  static Error io(const std::exception& cause);
  static Error parse_mnemonic(const std::exception& cause);
  static Error incompatible_version(halvern_types::Version version, std::filesystem::path db_path);
  static Error no_index(const halvern_types::address::Address& address);
  static Error no_seed();
  static Error not_enough_funds();
  static Error no_transfer_destination();
  static Error no_utxo();
  static Error seed_already_exists();

  Kind kind() const noexcept { return kind_; }
  // AddressDoesNotExist and NoIndex: the address; all zero otherwise.
  const halvern_types::address::Address& address() const noexcept { return address_; }
  // IncompatibleVersion: the stored version and the environment's directory.
  const halvern_types::Version& version() const noexcept { return version_; }
  const std::filesystem::path& db_path() const noexcept { return db_path_; }

  // The variant's name; a tuple variant with its inner error's text in parentheses
  // ("Db(...)"), a variant with named fields with them in braces ("NoIndex { address: ... }").
  std::string debug_string() const;

 private:
  Error(Kind kind, std::string text, std::string inner = {})
      : platform::Error(std::move(text)), kind_(kind), inner_(std::move(inner)) {}
  Error(Kind kind, Transparent, std::string inner_text)
      : platform::Error(Transparent{}, inner_text), kind_(kind), inner_(std::move(inner_text)) {}

  Kind kind_;
  std::string inner_;
  halvern_types::address::Address address_;
  halvern_types::Version version_;
  std::filesystem::path db_path_;
};

// Inside a catch block: throws `outer`, a transparent wrapper of the handled error, nested so
// that a rendered chain shows the handled error's text once and then its cause.
[[noreturn]] void rethrow_transparent(Error outer);

}  // namespace halvern::wallet
