/*
 * Checks phrases, entropy and seeds against a JSON file of vectors and against hand-written edge
 * cases. The vectors are tested in both directions: entropy to phrase, and phrase to seed. The
 * other tests cover white space, the order and text of errors, the accepted entropy lengths and
 * both ends of the word list.
 */
#include "platform/bip39/bip39.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform::bip39 {
namespace {

// Reads two digits at a time; a last unpaired digit is ignored, and std::stoi throws when a pair
// does not start with a hex digit.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string phrase_of(const Mnemonic& m) {
  std::string out;
  for (size_t i = 0; i < m.word_count(); ++i) out += (i ? " " : "") + std::string(m.word(i));
  return out;
}

// Throws when the file cannot be opened, so that a wrong test data path shows up as a failure with
// a clear message.
nlohmann::json vectors() {
  std::ifstream in(std::string(QUORVEL_TESTDATA_DIR) + "/bip39-vectors.json");
  if (!in) throw std::runtime_error("missing bip39-vectors.json");
  return nlohmann::json::parse(in);
}

TEST(Bip39Test, PublishedVectors) {
  const auto doc = vectors();
  const std::string passphrase = doc.at("passphrase");
  // Stops the test here if entries are missing; a loop over an empty list would pass without
  // checking anything.
  ASSERT_EQ(doc.at("english").size(), 24u);
  // Each entry holds the entropy in hex, the phrase and the seed in hex, in that order.
  for (const auto& v : doc.at("english")) {
    const std::string mnemonic = v.at(1);
    SCOPED_TRACE(mnemonic);
    const auto entropy = from_hex(v.at(0));
    EXPECT_EQ(phrase_of(Mnemonic::from_entropy(entropy)), mnemonic);
    // Parses the published text instead of reusing the mnemonic built above, so a fault in
    // from_entropy cannot hide or cause a seed mismatch.
    const Seed seed = Mnemonic::parse(mnemonic).to_seed(passphrase);
    EXPECT_EQ(std::vector<uint8_t>(seed.bytes().begin(), seed.bytes().end()), from_hex(v.at(2)));
  }
}

TEST(Bip39Test, SurroundingWhiteSpaceGivesTheSameSeed) {
  const std::string words = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  const Seed bare = Mnemonic::parse(words).to_seed();
  for (const std::string& phrase : {words + "\n", "  " + words + " \r\n", std::string("abandon\tabandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon\nabout\n")}) {
    const Seed seed = Mnemonic::parse(phrase).to_seed();
    EXPECT_TRUE(std::equal(seed.bytes().begin(), seed.bytes().end(), bare.bytes().begin()));
  }
  // The empty passphrase differs from the vectors' "TREZOR".
  const Seed trezor = Mnemonic::parse(words).to_seed("TREZOR");
  // The passphrase is part of the salt, so the same words must give another seed.
  EXPECT_FALSE(std::equal(trezor.bytes().begin(), trezor.bytes().end(), bare.bytes().begin()));
}

TEST(Bip39Test, RejectedPhrases) {
  const std::string eleven = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  struct Case {
    std::string phrase;
    Error::Kind kind;
    std::string text;
  };
  // The counts 0 and 11 are too small, 13 is no multiple of 3, and 27 is one but exceeds 24.
  // "zzzz" sorts after the whole list and "Abandon" before it, so the lookup meets its end in one
  // case and a differing first entry in the other. The last two phrases have valid words and fail
  // only on the checksum.
  const std::vector<Case> cases = {
      {"", Error::Kind::BadWordCount, "invalid number of words in phrase: 0"},
      {eleven, Error::Kind::BadWordCount, "invalid number of words in phrase: 11"},
      {eleven + " abandon abandon", Error::Kind::BadWordCount, "invalid number of words in phrase: 13"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art art art",
       Error::Kind::BadWordCount, "invalid number of words in phrase: 27"},
      {"abandon abandon abandon abandon abandon zzzz abandon abandon abandon abandon abandon about",
       Error::Kind::UnknownWord, "invalid word in phrase with index 5"},
      {"Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       Error::Kind::UnknownWord, "invalid word in phrase with index 0"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       Error::Kind::InvalidChecksum, "invalid checksum"},
      {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo", Error::Kind::InvalidChecksum, "invalid checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    try {
      Mnemonic::parse(c.phrase);
      // Reached only when parse() did not throw; without it a wrongly accepted phrase would pass
      // unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(Bip39Test, EntropyLengths) {
  for (size_t n : {16, 20, 24, 28, 32}) {
    std::vector<uint8_t> entropy(n, 0x5a);
    const Mnemonic m = Mnemonic::from_entropy(entropy);
    // n bytes make 8n + n/4 = 33n/4 bits, and 11 bits a word leave 3n/4 words: 16 bytes give 12,
    // 32 give 24.
    EXPECT_EQ(m.word_count(), n * 3 / 4);
    EXPECT_EQ(phrase_of(Mnemonic::parse(phrase_of(m))), phrase_of(m));
  }
  // 0 and 15 are below the range, 33 is above it, and 17 lies inside but is no multiple of 4.
  for (size_t n : {0, 15, 17, 33}) {
    std::vector<uint8_t> entropy(n, 1);
    EXPECT_THROW(Mnemonic::from_entropy(entropy), Error) << n;
  }
}

TEST(Bip39Test, WordList) {
  EXPECT_EQ(english_word(0), "abandon");
  EXPECT_EQ(english_word(2047), "zoo");
}

}  // namespace
}  // namespace platform::bip39
