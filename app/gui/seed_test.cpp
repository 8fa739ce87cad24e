/*
 * Checks which phrases `phrase_is_valid` accepts, the test that `show` relies on to enable "set".
 */
#include "app/gui/seed.hpp"

#include <gtest/gtest.h>

namespace quorvel_node::gui::seed {
namespace {

// The checksum sits in the last word: twelve words carry 132 bits, 128 of entropy and 4 of
// checksum. That is why "about" passes after eleven "abandon" while a twelfth "abandon" fails, and
// why the 24-word phrase fails once "length" becomes "delay". Blanks and a line break around a
// phrase are accepted, but a capital letter or a word outside the list is refused.
TEST(SeedPhrase, OnlyAValidEnglishMnemonicEnablesSet) {
  struct Case {
    const char* phrase;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      // 11 words
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon", false},
      // listed words, wrong checksum
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon", false},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", true},
      {"legal winner thank year wave sausage worth useful legal winner thank yellow", true},
      {"  legal winner thank year wave sausage worth useful legal winner thank yellow\n", true},
      {"Legal winner thank year wave sausage worth useful legal winner thank yellow", false},
      {"legal winner thank year wave sausage worth useful legal winner thank yellowish", false},
      {"hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
       "maple dilemma loan word shrug inflict delay length",
       true},
      {"hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
       "maple dilemma loan word shrug inflict delay delay",
       false},
  };
  // The phrase is streamed so that a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(phrase_is_valid(c.phrase), c.valid) << c.phrase;
}

}  // namespace
}  // namespace quorvel_node::gui::seed
