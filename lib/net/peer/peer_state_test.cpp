/*
 * Checks which bytes a PeerStateId hashes and how ban reasons read as text. The expected digests
 * are taken over hex strings written out by hand, so a change in field order, width or byte order
 * gives a different digest. Both tests use one sample tip, whose mainchain hash is lopsided so
 * that a reversal shows.
 */
#include "lib/net/peer/peer_state.hpp"
#include "platform/record/debug.hpp"

#include <gtest/gtest.h>

#include "lib/net/peer/ban_reason.hpp"
#include "platform/blake3/blake3.hpp"
#include "types/test_fixtures.hpp"

namespace halvern::net::peer {
namespace {

using halvern_types::testing::filled32;
using halvern_types::testing::hex;
using halvern_types::testing::repeat;
using halvern_types::testing::unhex;

std::array<uint8_t, 32> blake3_of(const std::string& hex_text) {
  platform::blake3::Hasher hasher;
  hasher.update(unhex(hex_text));
  return hasher.finalize();
}

halvern_types::Tip sample_tip() {
  std::array<uint8_t, 32> main{};
  main[0] = 0x01;  // shown last in the mainchain's reversed hex
  return {halvern_types::hashes::BlockHash(filled32(0xAB)), platform::bitcoin::BlockHash(main)};
}

TEST(PeerStateId, HashesTheFixedLayout) {
  const PeerState no_tip{std::nullopt, {0, 18, 6}};
  // The leading 00 stands for the absent tip. The three version numbers follow as 8-byte
  // little-endian fields, 18 being 0x12, which makes 25 bytes.
  EXPECT_EQ(PeerStateId(no_tip).as_bytes(),
            blake3_of("00" "0000000000000000" "1200000000000000" "0600000000000000"));

  // With a tip: 125 bytes, the work little-endian (big-endian on the wire).
  const PeerState with_tip{TipInfo{0x01020304, sample_tip(), Work(0x0102)}, {0, 18, 6}};
  // The length adds up as 1 + 4 + 3 * 32 + 3 * 8 = 125, and the height 0x01020304 is laid out as
  // 04 03 02 01.
  EXPECT_EQ(PeerStateId(with_tip).as_bytes(),
            blake3_of("01" "04030201" + repeat("ab", 32) + "01" + repeat("00", 31) + "0201" + repeat("00", 30) +
                      "0000000000000000" "1200000000000000" "0600000000000000"));

  PeerState other_version = with_tip;
  other_version.version.patch = 7;
  EXPECT_NE(PeerStateId(other_version), PeerStateId(with_tip));
  EXPECT_EQ(PeerStateId(PeerState(with_tip)), PeerStateId(with_tip));

  const PeerStateId id(no_tip);
  EXPECT_EQ(id.to_string(), hex(id.as_bytes()));
  EXPECT_EQ(id.debug_string(), "\"" + hex(id.as_bytes()) + "\"");
}

TEST(BanReason, TextsShowHashesAndDecimalWork) {
  const halvern_types::Tip tip = sample_tip();
  const std::string main_hex = repeat("00", 31) + "01";
  EXPECT_EQ(BanReason::bmm_verification_failed(tip).text(),
            "BMM verification failed for block hash " + repeat("ab", 32) + " at " + main_hex);
  // This is 2^128 + 5, too wide for 128 bits: a value cut to that width would print as 5.
  const Work claimed = (Work(1) << 128) + 5;
  const BanReason wrong_work = BanReason::incorrect_total_work(tip, claimed);
  EXPECT_EQ(wrong_work.text(), "Incorrect total work for block " + repeat("ab", 32) + " at " + main_hex +
                                   ": 340282366920938463463374607431768211461");
  EXPECT_EQ(wrong_work.debug_string(),
            "IncorrectTotalWork { tip: " + platform::record::debug_string(tip) + ", total_work: 340282366920938463463374607431768211461 }");
}

}  // namespace
}  // namespace halvern::net::peer
