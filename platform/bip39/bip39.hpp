// BIP39 mnemonic phrases with the English word list: reading a phrase (word count, words and
// checksum checked), the phrase of some entropy, and the 64-byte seed of a phrase
// (PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" followed by the passphrase).
//
// Phrases and seeds are secrets: they live in fixed buffers that are wiped with
// sodium_memzero when they go, and no error text names a word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::bip39 {

inline constexpr size_t kSeedSize = 64;
inline constexpr size_t kMaxWords = 24;
inline constexpr unsigned kPbkdf2Rounds = 2048;

// Why a phrase (or some entropy) is not a mnemonic; the texts are in bip39.cpp's table.
class Error : public platform::Error {
 public:
  enum class Kind {
    BadWordCount,
    UnknownWord,  // the index counts from 0
    InvalidChecksum,
    BadEntropyLength,
  };
  static Error bad_word_count(size_t count);
  static Error unknown_word(size_t index);
  static Error invalid_checksum();
  static Error bad_entropy_length(size_t length);

  Kind kind() const noexcept { return kind_; }
  // The word count, the word's index or the entropy length; 0 for InvalidChecksum.
  size_t value() const noexcept { return value_; }

 private:
  Error(Kind kind, size_t value);
  Kind kind_;
  size_t value_;
};

// A 64-byte seed; wiped when destroyed.
class Seed {
 public:
  Seed() = default;
  Seed(const Seed&) = default;
  Seed& operator=(const Seed&) = default;
  ~Seed();

  std::span<const uint8_t, kSeedSize> bytes() const noexcept { return bytes_; }
  std::span<uint8_t, kSeedSize> bytes() noexcept { return bytes_; }

 private:
  std::array<uint8_t, kSeedSize> bytes_{};
};

// A valid mnemonic: 12, 15, 18, 21 or 24 words of the English list whose checksum holds, kept as
// word indices; wiped when destroyed. It has no debug or display form.
class Mnemonic {
 public:
  // Reads a phrase: words separated by any run of ASCII white space (leading and trailing white
  // space, a final newline included, is ignored); words must be written exactly as listed
  // (lower case). Throws Error: BadWordCount first, then UnknownWord for the first word not in
  // the list, then InvalidChecksum.
  static Mnemonic parse(std::string_view phrase);
  // The mnemonic of 16, 20, 24, 28 or 32 bytes of entropy. Throws Error BadEntropyLength.
  static Mnemonic from_entropy(std::span<const uint8_t> entropy);

  Mnemonic(const Mnemonic&) = default;
  Mnemonic& operator=(const Mnemonic&) = default;
  ~Mnemonic();

  size_t word_count() const noexcept { return count_; }
  // Word `i` (below word_count()), from the list.
  std::string_view word(size_t i) const;

  // The BIP39 seed: PBKDF2-HMAC-SHA512 over the words joined by single spaces, with the salt
  // "mnemonic" followed by `passphrase`, 2048 rounds. The passphrase is taken as its bytes
  // (it must already be in Unicode NFKD form; ASCII always is).
  Seed to_seed(std::string_view passphrase = {}) const;

 private:
  Mnemonic() = default;
  std::array<uint16_t, kMaxWords> indices_{};
  size_t count_ = 0;
};

// Word `index` (below 2048) of the English list.
std::string_view english_word(size_t index);

}  // namespace platform::bip39
