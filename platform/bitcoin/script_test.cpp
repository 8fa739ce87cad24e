/*
 * Checks push encoding around each change of opcode, the data carrier scripts, the refusal of
 * cut-off pushes and the classification of output scripts. Scripts and prefixes are written as
 * hex, so the expected bytes do not depend on the builders under test.
 */
#include "platform/bitcoin/script.hpp"

#include <gtest/gtest.h>

#include "platform/bitcoin/hex.hpp"

namespace platform::bitcoin {
namespace {

using namespace opcodes;

TEST(Script, PushUsesTheShortestOpcodeForTheLength) {
  struct Case {
    size_t length;
    const char* prefix_hex;
  };
  // Lengths on both sides of each switch: 75 and 76, 255 and 256, 65535 and 65536. The prefix is
  // the opcode plus a little-endian length, so 256 gives 4d, then 00 01.
  const Case cases[] = {
      {0, "00"},          {1, "01"},          {75, "4b"},           {76, "4c4c"},
      {255, "4cff"},      {256, "4d0001"},    {65535, "4dffff"},    {65536, "4e00000100"},
  };
  for (const Case& c : cases) {
    codec::Bytes data(c.length, 0xab);
    Script s;
    s.push_data(data);
    codec::Bytes prefix = hex_decode(c.prefix_hex);
    // Ends the test on a wrong size, since the comparison below could read past a script shorter
    // than the prefix.
    ASSERT_EQ(s.size(), prefix.size() + c.length) << c.length;
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), s.bytes().begin())) << c.length;
    auto ins = s.instructions();
    ASSERT_EQ(ins.size(), 1u);
    EXPECT_TRUE(ins[0].is_push);
    EXPECT_EQ(ins[0].data.size(), c.length);
  }
}

TEST(Script, DataCarriersOfTheDrivechain) {
  // Fee output: OP_RETURN and the fee as 8 big-endian bytes.
  codec::Bytes fee{0, 0, 0, 0, 0, 0, 0, 1};
  // 6a is OP_RETURN, 08 the push length, and the fee follows.
  EXPECT_EQ(hex_encode(Script::op_return(fee).bytes()), "6a080000000000000001");
  Script drivechain;
  // The data byte 0x58 lies in the range of OP_1 to OP_16; its length byte 01 is what makes it
  // read back as data, while the final 0x51 reads as an opcode.
  drivechain.push_opcode(OP_RETURN).push_data(codec::Bytes{0x58}).push_opcode(OP_TRUE);
  EXPECT_EQ(hex_encode(drivechain.bytes()), "6a015851");
  auto ins = drivechain.instructions();
  ASSERT_EQ(ins.size(), 3u);
  EXPECT_EQ(ins[0].opcode, OP_RETURN);
  EXPECT_FALSE(ins[0].is_push);
  EXPECT_EQ(codec::Bytes(ins[1].data.begin(), ins[1].data.end()), codec::Bytes{0x58});
  EXPECT_EQ(ins[2].opcode, OP_TRUE);
  EXPECT_TRUE(drivechain.is_op_return());
}

TEST(Script, TruncatedPushesFail) {
  // In order: two bytes promised and one present; no length byte; two promised and one present
  // after OP_PUSHDATA1; one promised and none present after OP_PUSHDATA2 and OP_PUSHDATA4; a
  // complete opcode followed by a push without its length.
  for (const char* hex : {"02ab", "4c", "4c02ab", "4d0100", "4e01000000", "6a4d"}) {
    EXPECT_THROW(Script(hex_decode(hex)).instructions(), ScriptError) << hex;
  }
}

TEST(Script, ClassifiesStandardOutputScripts) {
  // Two digits a byte: 20 and 32 bytes.
  std::string h20(40, '1'), h32(64, '2');
  struct Case {
    std::string hex;
    bool p2pkh, p2sh, p2wpkh, p2wsh, p2tr;
    int witness_version;  // -1: not a witness program
  };
  // Each row sets every classifier, so a script taken for two kinds at once fails. Version 0 with
  // 16 or 21 bytes still counts as a witness program here, though it is neither p2wpkh nor p2wsh.
  // 6002751e is version 16 with the shortest program, two bytes. In the row with the trailing
  // byte, the length says 20 while 21 bytes follow.
  const Case cases[] = {
      {"76a914" + h20 + "88ac", true, false, false, false, false, -1},
      {"a914" + h20 + "87", false, true, false, false, false, -1},
      {"0014" + h20, false, false, true, false, false, 0},
      {"0020" + h32, false, false, false, true, false, 0},
      {"5120" + h32, false, false, false, false, true, 1},
      {"6002751e", false, false, false, false, false, 16},
      {"0010" + std::string(32, '3'), false, false, false, false, false, 0},  // v0, 16 bytes
      {"0101ab", false, false, false, false, false, -1},                      // too short
      {"0015" + h20 + "00", false, false, false, false, false, 0},            // v0, 21 bytes
      {"0014" + h20 + "00", false, false, false, false, false, -1},           // trailing byte
      {"4f14" + h20, false, false, false, false, false, -1},                  // OP_1NEGATE
      {"6a015851", false, false, false, false, false, -1},
  };
  for (const Case& c : cases) {
    Script s(hex_decode(c.hex));
    EXPECT_EQ(s.is_p2pkh(), c.p2pkh) << c.hex;
    EXPECT_EQ(s.is_p2sh(), c.p2sh) << c.hex;
    EXPECT_EQ(s.is_p2wpkh(), c.p2wpkh) << c.hex;
    EXPECT_EQ(s.is_p2wsh(), c.p2wsh) << c.hex;
    EXPECT_EQ(s.is_p2tr(), c.p2tr) << c.hex;
    auto wp = s.witness_program();
    EXPECT_EQ(wp ? int(wp->version) : -1, c.witness_version) << c.hex;
    if (wp) {
      // The other two bytes are the version opcode and the length.
      EXPECT_EQ(wp->program.size() + 2, s.size());
    }
  }
}

}  // namespace
}  // namespace platform::bitcoin
