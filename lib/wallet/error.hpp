// The wallet's error; its texts are in error.cpp's table. Variants that only pass a lower error
// on (`AmountOverflow`, `AmountUnderflow`, `Db`, `Utreexo`) are transparent: they show the held error's text and are
// thrown nested over it, so a rendered chain shows that text once and continues with the held
// error's own cause. `Authorization`, `Bip32`, `DbEnv`, `DbWrite`, `Io` and `ParseMnemonic` are
// thrown nested over their cause. No text or debug form of any variant holds a secret.
#pragma once

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/error/error.hpp"
#include "types/address.hpp"
#include "types/version.hpp"

namespace halvern::wallet {

class Error : public platform::Error {
 public:
  enum class Kind {
    AddressDoesNotExist,
    AmountOverflow,  // transparent
    AmountUnderflow,  // transparent
    Authorization,
    Bip32,
    Db,  // transparent
    DbEnv,
    DbWrite,
    IncompatibleVersion,
    Io,
    NoIndex,
    NoSeed,
    NotEnoughFunds,
    NoTransferDestination,
    NoUtxo,
    ParseMnemonic,
    SeedAlreadyExists,
    Utreexo,  // transparent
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
  // The variant's text from the table, with `values`; `inner` is the cause's text.
  static Error make(Kind kind, std::initializer_list<std::string_view> values = {}, std::string inner = {});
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

// Transparent wrappers are thrown with platform::rethrow_transparent.
using platform::rethrow_transparent;

}  // namespace halvern::wallet
