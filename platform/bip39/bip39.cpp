/*
 * Converts between phrases, entropy and seeds. Reading a phrase turns words into 11-bit list
 * indices, packs them into a bit buffer and compares the trailing bits with a hash of the leading
 * ones; building from entropy runs the same packing the other way. The seed is derived from the
 * words alone, so it depends neither on the spacing of the text that was read nor on the packed
 * bits. Buffers that hold secret material are wiped once they are no longer needed.
 */
#include "platform/bip39/bip39.hpp"

#include <sodium.h>

#include <algorithm>

#include "platform/bip39/english_words.hpp"
#include "platform/error/texts.hpp"

namespace platform::bip39 {

namespace {

// One word selects among 2^11 = 2048 list entries.
constexpr size_t kWordBits = 11;
// Room for the longest phrase: 24 words of at most 8 letters and the spaces between them.
constexpr size_t kMaxPhraseBytes = kMaxWords * 9;
constexpr std::string_view kSaltPrefix = "mnemonic";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Calls `f(word)` for each white-space separated word of `text`.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing white space leaves `start` at the end of the text, so this test keeps an empty word
    // from being reported.
    if (i > start) f(text.substr(start, i - start));
  }
}

// Entropy and checksum packed as big-endian bits: at most 24 × 11 = 264 bits.
struct Bits {
  std::array<uint8_t, 33> bytes{};
  ~Bits() { sodium_memzero(bytes.data(), bytes.size()); }

  // Only sets bits and never clears them, so the target range must still be zero. Example: put(11,
  // 3, 11) sets positions 20 and 21, which are 0x08 and 0x04 of bytes[2].
  void put(size_t bit_offset, unsigned value, size_t width) {
    for (size_t b = 0; b < width; ++b)
      if ((value >> (width - 1 - b)) & 1) {
        size_t pos = bit_offset + b;
        bytes[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
      }
  }
  unsigned get(size_t bit_offset, size_t width) const {
    unsigned value = 0;
    for (size_t b = 0; b < width; ++b) {
      size_t pos = bit_offset + b;
      value = (value << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
    }
    return value;
  }
};

// The first `bits` bits of SHA-256(entropy), as an integer.
unsigned checksum(std::span<const uint8_t> entropy, size_t bits) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), entropy.data(), entropy.size());
  // Keeps the top bits of the first byte: with 4 bits, 0xA7 gives 0xA. `bits` must not exceed 8,
  // or the shift count would be negative.
  unsigned value = digest[0] >> (8 - bits);  // at most 8 checksum bits
  sodium_memzero(digest.data(), digest.size());
  return value;
}

constexpr platform::TextTable<Error::Kind, 4> kErrorTexts({
    {Error::Kind::BadWordCount, "invalid number of words in phrase: {}"},
    {Error::Kind::UnknownWord, "invalid word in phrase with index {}"},
    {Error::Kind::InvalidChecksum, "invalid checksum"},
    {Error::Kind::BadEntropyLength, "invalid entropy length: {} bytes"},
});

}  // namespace

Error::Error(Kind kind, size_t value)
    : platform::Error(kErrorTexts.format(kind, {std::to_string(value)})), kind_(kind), value_(value) {}

Error Error::bad_word_count(size_t count) { return Error(Kind::BadWordCount, count); }
Error Error::unknown_word(size_t index) { return Error(Kind::UnknownWord, index); }
Error Error::invalid_checksum() { return Error(Kind::InvalidChecksum, 0); }
Error Error::bad_entropy_length(size_t length) { return Error(Kind::BadEntropyLength, length); }

Seed::~Seed() { sodium_memzero(bytes_.data(), bytes_.size()); }

// sizeof counts bytes; size() would count the two-byte elements and wipe only half of the array.
Mnemonic::~Mnemonic() { sodium_memzero(indices_.data(), sizeof(indices_)); }

// at() throws std::out_of_range for an index of 2048 or more.
std::string_view english_word(size_t index) { return kEnglishWords.at(index); }

std::string_view Mnemonic::word(size_t i) const {
  // Slots past the count hold 0, which would otherwise read as the first word of the list.
  if (i >= count_) platform::fatal("mnemonic word index out of range");
  return kEnglishWords[indices_[i]];
}

// Goes over the text twice: the count is checked before any index is stored, which keeps the
// second pass inside the fixed array and makes a wrong count win over an unknown word.
Mnemonic Mnemonic::parse(std::string_view phrase) {
  size_t count = 0;
  for_each_word(phrase, [&](std::string_view) { ++count; });
  if (count < 12 || count > kMaxWords || count % 3 != 0) throw Error::bad_word_count(count);

  Mnemonic m;
  m.count_ = count;
  size_t i = 0;
  for_each_word(phrase, [&](std::string_view word) {
    // The binary search relies on the list being sorted bytewise. It yields the first entry not
    // less than `word`, so equality still has to be tested.
    auto it = std::lower_bound(kEnglishWords.begin(), kEnglishWords.end(), word);
    if (it == kEnglishWords.end() || *it != word) throw Error::unknown_word(i);
    m.indices_[i++] = static_cast<uint16_t>(it - kEnglishWords.begin());
  });

  // Every 33 bits are 32 of entropy and 1 of checksum. 12 words give 132 bits: 4 of checksum and
  // 16 bytes of entropy; 24 words give 264, 8 and 32.
  const size_t total_bits = count * kWordBits;
  const size_t checksum_bits = total_bits / 33;
  const size_t entropy_bytes = (total_bits - checksum_bits) / 8;
  Bits bits;
  for (size_t w = 0; w < count; ++w) bits.put(w * kWordBits, m.indices_[w], kWordBits);
  const unsigned stored = bits.get(entropy_bytes * 8, checksum_bits);
  if (checksum(std::span(bits.bytes.data(), entropy_bytes), checksum_bits) != stored)
    throw Error::invalid_checksum();
  return m;
}

Mnemonic Mnemonic::from_entropy(std::span<const uint8_t> entropy) {
  const size_t n = entropy.size();
  // Also bounds the copy below: 32 bytes of entropy leave one byte of the buffer for the checksum.
  if (n < 16 || n > 32 || n % 4 != 0) throw Error::bad_entropy_length(n);
  const size_t checksum_bits = n / 4;
  Bits bits;
  std::copy(entropy.begin(), entropy.end(), bits.bytes.begin());
  bits.put(n * 8, checksum(entropy, checksum_bits), checksum_bits);
  Mnemonic m;
  // Divides without remainder: 16 bytes give (128 + 4) / 11 = 12 words.
  m.count_ = (n * 8 + checksum_bits) / kWordBits;
  for (size_t w = 0; w < m.count_; ++w) m.indices_[w] = static_cast<uint16_t>(bits.get(w * kWordBits, kWordBits));
  return m;
}

Seed Mnemonic::to_seed(std::string_view passphrase) const {
  // The password: the words joined by single spaces, in a fixed buffer.
  std::array<uint8_t, kMaxPhraseBytes> password;
  // Counts the bytes really written; the rest of the buffer is uninitialised and must not be read.
  // The longest case needs 24 × 8 + 23 = 215 of its 216 bytes.
  size_t length = 0;
  for (size_t w = 0; w < count_; ++w) {
    if (w > 0) password[length++] = ' ';
    std::string_view word = kEnglishWords[indices_[w]];
    std::copy(word.begin(), word.end(), password.begin() + static_cast<std::ptrdiff_t>(length));
    length += word.size();
  }

  // PBKDF2 with one 64-byte block: U1 = HMAC(P, S ‖ INT(1)), U_j = HMAC(P, U_{j-1}), T = ⊕ U_j.
  // The keyed state is computed once and copied for each round.
  crypto_auth_hmacsha512_state keyed, state;
  crypto_auth_hmacsha512_init(&keyed, password.data(), length);
  // The keyed state now carries everything the rounds need from the password.
  sodium_memzero(password.data(), password.size());

  std::array<uint8_t, kSeedSize> u;
  Seed seed;
  state = keyed;
  crypto_auth_hmacsha512_update(&state, reinterpret_cast<const uint8_t*>(kSaltPrefix.data()), kSaltPrefix.size());
  crypto_auth_hmacsha512_update(&state, reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size());
  // The block number as a big-endian 32-bit integer. One block is enough because an HMAC-SHA512
  // output is as long as the seed.
  const uint8_t block_index[4] = {0, 0, 0, 1};
  crypto_auth_hmacsha512_update(&state, block_index, sizeof(block_index));
  crypto_auth_hmacsha512_final(&state, u.data());
  auto out = seed.bytes();
  std::copy(u.begin(), u.end(), out.begin());
  // Starts at 1 because U1 is already in `out`; 2047 further rounds make 2048.
  for (unsigned round = 1; round < kPbkdf2Rounds; ++round) {
    state = keyed;
    crypto_auth_hmacsha512_update(&state, u.data(), u.size());
    crypto_auth_hmacsha512_final(&state, u.data());
    for (size_t i = 0; i < kSeedSize; ++i) out[i] ^= u[i];
  }
  sodium_memzero(&keyed, sizeof(keyed));
  sodium_memzero(&state, sizeof(state));
  sodium_memzero(u.data(), u.size());
  return seed;
}

}  // namespace platform::bip39
