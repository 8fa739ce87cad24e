/*
 * Tests the parameter checks and the 94-byte stored form. The validation cases form a table: each
 * row changes one or two fields of the valid defaults and names the kind of failure it expects, if
 * any. The storage case pins offsets and byte order, then reads the bytes back.
 */
#include "quorvel-core/params.hpp"
#include "platform/record/storage.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel_core::params {
namespace {

using platform::codec::Bytes;

TEST(ParamsValidation, DefaultsPass) { EXPECT_NO_THROW(Params{}.validate()); }

TEST(ParamsValidation, FirstFailingCheckGivesItsMessage) {
  struct Case {
    const char* name;
    std::function<void(Params&)> change;
    // Empty when the changed parameters have to pass.
    std::optional<InvalidParams::Kind> kind;
    // Left empty, the message is not compared, only the kind.
    const char* text = "";
  };
  constexpr auto kShares = InvalidParams::Kind::SharesSum;
  constexpr auto kShare = InvalidParams::Kind::ShareTooLarge;
  constexpr auto kRamp = InvalidParams::Kind::BonusRamp;
  constexpr auto kPositive = InvalidParams::Kind::NotPositive;
  constexpr auto kTime = InvalidParams::Kind::TimeOrder;
  const Case cases[] = {
      {"shares one short", [](Params& p) { p.streak_bps = 2'499; }, kShares,
       "pot, dividend and streak shares must sum to 10,000 bps"},
      {"shares that wrap to 10,000",
       [](Params& p) {
         // This is 2^64 - 5'000; with 12'500 and the default 2'500 the sum is 2^64 + 10'000, which
         // 64-bit addition would reduce to exactly 10'000 and accept.
         p.pot_bps = UINT64_MAX - 4'999;
         p.dividend_bps = 12'500;
       },
       kShares},
      {"checks 1 and 3 fail: 1 wins",
       [](Params& p) {
         p.pot_bps = 0;
         p.bonus_ramp = 33;
       },
       kShares},
      {"jackpot at 10,000", [](Params& p) { p.jackpot_bps = 10'000; }, std::nullopt},
      {"jackpot above 10,000", [](Params& p) { p.jackpot_bps = 10'001; }, kShare,
       "a share exceeds 10,000 bps"},
      {"bonus pool above 10,000", [](Params& p) { p.bonus_pool_bps = 10'001; }, kShare},
      {"ramp 32", [](Params& p) { p.bonus_ramp = 32; }, std::nullopt},
      {"ramp 33", [](Params& p) { p.bonus_ramp = 33; }, kRamp, "bonus_ramp must be at most 32"},
      {"zero start price", [](Params& p) { p.start_price = 0; }, kPositive,
       "start_price and max_keys must be positive"},
      {"zero max keys", [](Params& p) { p.max_keys = 0; }, kPositive},
      {"extension equals max_time", [](Params& p) { p.extension = 144; }, std::nullopt},
      {"extension above max_time", [](Params& p) { p.extension = 145; }, kTime,
       "extension and start_time must not exceed max_time"},
      {"start_time above max_time", [](Params& p) { p.start_time = 145; }, kTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    c.change(p);
    try {
      p.validate();
      EXPECT_FALSE(c.kind) << "passed";
    } catch (const InvalidParams& e) {
      // Ends the test on an unexpected failure; the next line would otherwise read an empty
      // optional.
      ASSERT_TRUE(c.kind) << e.what();
      EXPECT_EQ(e.kind(), *c.kind);
      if (*c.text) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
  }
}

TEST(ParamsStorage, NinetyFourBytesInFieldOrder) {
  Params p;
  // Four different bytes, so that the last field shows its byte order at the end of the output.
  p.bonus_ramp = 0x01020304;
  Bytes out;
  out.reserve(94);  // also keeps GCC 12 at -O3 from a false -Wstringop-overflow
  platform::codec::VectorSink sink(out);
  platform::codec::Writer w(sink);
  platform::record::write_storage(w, p);
  ASSERT_EQ(out.size(), 94u);
  // The depth of 2 in four bytes, then the start price 1'000'000 = 0x0F4240 in eight, lowest byte
  // first.
  const Bytes head = {0x02, 0, 0, 0, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), head);
  EXPECT_EQ(out[32], 0xe8);  // max_keys 1,000 after three u32 fields
  EXPECT_EQ(out[33], 0x03);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x04, 0x03, 0x02, 0x01}));

  platform::codec::Reader r(out);
  EXPECT_EQ(platform::record::read_storage<Params>(r), p);
  EXPECT_TRUE(r.empty());
  // One byte short cuts into bonus_ramp, the last field, and must fail instead of giving a smaller
  // number.
  platform::codec::Reader short_input(platform::codec::ByteView(out).first(93));
  EXPECT_THROW(platform::record::read_storage<Params>(short_input), platform::codec::DecodeError);
}

}  // namespace
}  // namespace quorvel_core::params
