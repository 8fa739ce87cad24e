/*
 * Checks the JSON form of a move, the choice of nonce, and the refusal texts with the values on
 * either side of each limit. The texts are compared whole, so a change of wording in the checks
 * has to be made here too.
 */
#include "app/play/move.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel_node::play {
namespace {

// The largest values drive the cases where a plain sum or product would wrap.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

TEST(MoveJson, MembersInOrderAndAbsentOnesLeftOut) {
  // The unset txid, amount_sats and dest must leave no trace in the output, not even a null.
  const Move kept_buy{.entry = "51a0", .round = 2, .nonce = 7, .expires = 13, .keys = 5, .max_price_sats = 1'030};
  EXPECT_EQ(to_json(kept_buy), R"({"entry":"51a0","round":2,"nonce":7,"expires":13,"keys":5,"max_price_sats":1030})");

  std::array<uint8_t, 32> txid_bytes{};
  txid_bytes[0] = 0xab;  // shown last: L1 txids are byte-reversed
  Address::Bytes dest{};
  dest[19] = 1;
  // An amount of 0 is present, not absent, so the member is still written as 0.
  const Move posted_cashout{.txid = MainTxid(txid_bytes),
                            .round = 3,
                            .nonce = 8,
                            .expires = 154,
                            .amount_sats = 0,
                            .dest = Address(dest)};
  // The first byte, 0xab, comes out last, after 31 zero bytes printed as 62 zeros.
  EXPECT_EQ(to_json(posted_cashout), R"({"txid":")" + std::string(62, '0') + R"(ab","round":3,"nonce":8,"expires":154,)" +
                                         R"("amount_sats":0,"dest":")" + Address(dest).as_base58() + R"("})");
}

TEST(NextNonce, AboveTheLastDrawnAndTheAccountsApplied) {
  // The result is one above the larger of the two nonces, so an account that is ahead (9 against
  // 5) gives 10 and one that is behind changes nothing.
  struct Case {
    uint64_t last;
    std::optional<AccountView> account;
    uint64_t expected;
  } cases[] = {
      {0, std::nullopt, 1},
      {5, std::nullopt, 6},
      {5, AccountView{.nonce = 3}, 6},
      {5, AccountView{.nonce = 9}, 10},
      {0, AccountView{.nonce = 0}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(next_nonce(c.last, c.account), c.expected) << c.last;
}

TEST(MoveChecks, RefusalTextsAndTheirEdges) {
  using R = std::optional<std::string>;
  // Both sides of the range are tried: 0 and 1,001 are refused, 1 and 1,000 pass.
  EXPECT_EQ(refuse_buy_keys(0), R("a buy is for 1 to 1000 keys"));
  EXPECT_EQ(refuse_buy_keys(1'001), R("a buy is for 1 to 1000 keys"));
  EXPECT_EQ(refuse_buy_keys(1), std::nullopt);
  EXPECT_EQ(refuse_buy_keys(1'000), std::nullopt);

  EXPECT_EQ(refuse_not_open(10, 12), R("the game opens at L1 block 12; the tip is 10"));
  EXPECT_EQ(refuse_not_open(11, 12), std::nullopt);  // the next L1 block is the first of the game
  EXPECT_EQ(refuse_not_open(kU32Max, 1), std::nullopt);  // the tip + 1 does not wrap to 0
  EXPECT_EQ(refuse_not_open(kU32Max, kU32Max), std::nullopt);

  EXPECT_EQ(refuse_price(1'000, 1'000), std::nullopt);
  EXPECT_EQ(refuse_price(1'000, 999), R("the price is 1000 sats per key, above the limit of 999"));

  // 3 keys at 1,000 cost exactly the balance, which is enough; one sat less is refused.
  EXPECT_EQ(refuse_buy_balance(3'000, 3, 1'000), std::nullopt);
  EXPECT_EQ(refuse_buy_balance(2'999, 3, 1'000),
            R("the game account holds 2999 sats; 3 keys cost 3000 at the current price"));
  // Twice 2^64 - 1 is clamped to 2^64 - 1, which this balance just covers.
  EXPECT_EQ(refuse_buy_balance(kU64Max, 2, kU64Max), std::nullopt);  // the cost saturates
  EXPECT_EQ(refuse_buy_balance(0, 2, kU64Max),
            R("the game account holds 0 sats; 2 keys cost 18446744073709551615 at the current price"));

  // An empty account is refused even when the amount is 0.
  EXPECT_EQ(refuse_cashout_balance(0, 0), R("the game account holds 0 sats"));
  EXPECT_EQ(refuse_cashout_balance(5, 0), std::nullopt);  // 0 asks for the whole balance
  EXPECT_EQ(refuse_cashout_balance(5, 5), std::nullopt);
  EXPECT_EQ(refuse_cashout_balance(5, 6), R("the game account holds 5 sats"));

  EXPECT_EQ(expiry(10, kBuyExpiry), 13u);
  // Adding 144 to 2^32 - 2 would wrap, so the expiry stays at the maximum.
  EXPECT_EQ(expiry(kU32Max - 1, kCashoutExpiry), kU32Max);
}

}  // namespace
}  // namespace quorvel_node::play
