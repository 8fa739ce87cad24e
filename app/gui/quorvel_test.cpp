// The game tab drawn from constructed views, and the forms' input checks.
#include "app/gui/quorvel.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/gui/testing/harness.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::quorvel {
namespace {

using testing::Harness;

// Heights in the tests are written relative to this one, which makes the cases around the opening
// block easy to see.
constexpr std::uint32_t kOpen = 1000;

// Builds a view with a start time of 144 blocks, an extension of 6 and no account key. The
// confirmed height trails the tip by 3 and stops at 0 for low tips, where the unsigned subtraction
// would wrap.
play::GameView view_at(std::uint32_t tip, std::uint32_t open = kOpen) {
  play::GameView view;
  view.main_height = tip;
  view.start_height = open;
  view.preview.round = 1;
  view.preview.params.start_time = 144;
  view.preview.params.extension = 6;
  view.confirmed.height = tip > 3 ? tip - 3 : 0;
  return view;
}

// Fills the key with one byte, so its hex text is predictable: 0xab gives "abab" and so on.
play::XOnlyKey key_of(std::uint8_t b) {
  play::XOnlyKey key{};
  key.fill(b);
  return key;
}

// Covers both sides of each limit in clock_of(). After the opening only deadline minus clock
// counts: 150 - 7 = 143 stays plain, and 13 - 7 = 6 equals the extension and is the first red
// value.
TEST(GameTab, ClockAndOpeningTexts) {
  struct Case {
    std::uint32_t tip;
    std::uint32_t deadline;
    std::uint32_t clock;
    const char* text;
    bool red;
  };
  const Case cases[] = {
      // Before the game opens the clock shows the round's start time, never in red.
      {kOpen - 5, 0, 0, "144 blocks left", false},
      {kOpen - 1, 0, 0, "144 blocks left", false},
      {kOpen, 150, 7, "143 blocks left", false},
      {kOpen, 13, 7, "6 blocks left", true},
      {kOpen, 8, 7, "1 block left", true},
      {kOpen, 7, 7, "0 blocks left", true},
      // A clock past its deadline saturates at 0.
      {kOpen + 10, 5, 9, "0 blocks left", true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh view, so no deadline or clock carries over from the case
    // before.
    play::GameView view = view_at(c.tip);
    view.preview.deadline = c.deadline;
    view.preview.clock = c.clock;
    const Clock clock = clock_of(view);
    EXPECT_EQ(clock.text, c.text) << c.tip;
    EXPECT_EQ(clock.red, c.red) << c.tip;
  }
  // With tip + 1 < open the start time stays even when tip + 1 = open ends the notice.
  EXPECT_EQ(buy_button_text(view_at(kOpen - 2), 1), "Not open yet");
  // Tip 999 plus 1 reaches the opening block 1000, so this is the first tip with a real buy text;
  // it also covers the singular "key".
  EXPECT_EQ(buy_button_text(view_at(kOpen - 1), 1), "Buy 1 key");
  EXPECT_EQ(buy_button_text(view_at(kOpen), 2), "Buy 2 keys");
}

TEST(GameTab, PotSplitCostsAndPriceStep) {
  // The remainder carries the whole result here: 3 / 4 * 3 is 0, and 3 * 3 / 4 rounds down to 2.
  EXPECT_EQ(last_block_share(3), 2u);
  EXPECT_EQ(last_block_share(0), 0u);
  // The largest pot shows that nothing overflows: a quarter is 4611686018427387903, three of them
  // are 13835058055282163709, and the remainder of 3 adds 2.
  EXPECT_EQ(last_block_share(std::numeric_limits<std::uint64_t>::max()), 13835058055282163711u);
  // The true product needs more than 64 bits, so the cap is expected and not a wrapped value.
  EXPECT_EQ(saturating_cost(1000, std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cost(3, 7), 21u);
  const std::string step = price_step_text(view_at(kOpen));
  // Only the fixed words around the percentage are compared, because the number itself comes from
  // the game's rules and may change with them.
  EXPECT_TRUE(step.starts_with("The price rises after each block with a buy; the next such block raises it ")) << step;
  EXPECT_NE(step.find("%. If it passes your limit"), std::string::npos) << step;
}

TEST(GameActions, InputChecks) {
  // A case with `sats` expects a request; one without expects exactly the text in `failure`.
  struct DepositCase {
    const char* text;
    std::optional<std::uint64_t> sats;
    const char* failure;
  };
  // The cases include both ways of writing zero and an amount with nine decimals, which is finer
  // than one sat. The padded inputs show that spaces are dropped before parsing and before the
  // text is quoted in the message.
  const DepositCase deposits[] = {
      {"  0.5  ", 50'000'000, ""},
      {"1", 100'000'000, ""},
      {"0", std::nullopt, "Enter an amount above zero."},
      {"0.00000000", std::nullopt, "Enter an amount above zero."},
      {"abc", std::nullopt, "\"abc\" is not an ECX amount"},
      {" 0.000000001 ", std::nullopt, "\"0.000000001\" is not an ECX amount"},
      {"-1", std::nullopt, "\"-1\" is not an ECX amount"},
      {"", std::nullopt, "\"\" is not an ECX amount"},
  };
  for (const DepositCase& c : deposits) {
    const auto checked = check_deposit(c.text);
    if (c.sats) {
      // The ASSERT stops the test here on a wrong alternative, before std::get would throw.
      ASSERT_TRUE(std::holds_alternative<DepositRequest>(checked)) << c.text;
      EXPECT_EQ(std::get<DepositRequest>(checked).amount_sats, *c.sats);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << c.text;
      EXPECT_EQ(std::get<std::string>(checked), c.failure);
    }
  }

  // The address text is produced by the address type itself, so the parser is tested on a form
  // that is known to be valid.
  const play::Address address = play::Address(play::Address::Bytes{7});
  const std::string address_text = address.as_base58();
  struct CashoutCase {
    std::string amount;
    std::string dest;
    std::optional<std::uint64_t> sats;
    bool has_dest;
    const char* failure;
  };
  // An empty amount is expected as 0 sats, meaning everything, while a typed "0" is refused. The
  // case with two bad inputs expects the amount's message, which fixes the order of the checks.
  const CashoutCase cashouts[] = {
      {"", "", 0, false, ""},
      {" 1.5 ", " " + address_text + " ", 150'000'000, true, ""},
      {"0", "", std::nullopt, false, "Leave the amount empty to cash out everything."},
      {"x", "not an address", std::nullopt, false, "\"x\" is not an ECX amount"},
      {"", "not an address", std::nullopt, false, "That is not a Quorvel address."},
  };
  for (const CashoutCase& c : cashouts) {
    const auto checked = check_cashout(c.amount, c.dest);
    if (c.sats) {
      ASSERT_TRUE(std::holds_alternative<CashoutRequest>(checked)) << c.amount;
      EXPECT_EQ(std::get<CashoutRequest>(checked).amount_sats, *c.sats);
      // Presence is compared for each accepted case, so an empty destination must stay unset and
      // not turn into some default address.
      EXPECT_EQ(std::get<CashoutRequest>(checked).dest.has_value(), c.has_dest);
      if (c.has_dest) {
        EXPECT_EQ(*std::get<CashoutRequest>(checked).dest, address);
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << c.amount;
      EXPECT_EQ(std::get<std::string>(checked), c.failure);
    }
  }
}

// Hosts the tab in a window of fixed size and draws it with a null app, so a click can reach the
// input checks but can't start an operation. The harness is declared last because its callback
// uses the members above it, and since that callback holds `this`, a Tab must stay where it was
// created.
struct Tab {
  Quorvel tab;
  bool has_wallet = true;
  Harness h{[this] { draw(); }};
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
    tab.draw(nullptr, has_wallet);
    ImGui::End();
  }
};

TEST(GameTab, DrawsTheViewTheAccountAndTheForms) {
  Tab t;
  // Nothing has been received yet, so the tab must show the reading text and the spinner.
  t.h.step(1);
  EXPECT_TRUE(t.h.shows("Reading the game\u2026"));
  EXPECT_TRUE(t.h.find("spinner").has_value());

  // Tip 997 is three blocks short of the opening, so the notice, the start time and the closed buy
  // button all appear together.
  play::GameView view = view_at(kOpen - 3);
  // A pot of 3 sats makes the rounding visible: the last block's share reads 0.00000002 ECX.
  view.preview.pot = 3;
  // With the initial count of one key, the current cost equals this price, 0.00250000 ECX.
  view.preview.price = 250'000;
  view.account_key = key_of(0xab);
  t.tab.receive(view);
  t.h.step(2);
  EXPECT_TRUE(t.h.shows("Round 1 pot"));
  EXPECT_TRUE(t.h.find("0.00000003 ECX").has_value());
  EXPECT_TRUE(t.h.shows("The last block of buyers splits 0.00000002 ECX. The rest opens the next round."));
  const auto clock = t.h.find("144 blocks left");
  ASSERT_TRUE(clock.has_value());
  // The colour matters as well as the text, because the clock must not be red before the game can
  // be played.
  EXPECT_NE(clock->colour, widgets::kWarningRed);
  EXPECT_TRUE(t.h.shows("The game opens at eCash block 1000, 3 blocks from now."));
  // An own key without an account: zero figures, and the deposit address all the same.
  const auto balance = t.h.find("quorvel_account/0.00000000 ECX");
  ASSERT_TRUE(balance.has_value());
  EXPECT_TRUE(t.h.find("quorvel_account/0").has_value());
  const auto deposit_address = t.h.find_text("qrvl:abababab");
  ASSERT_TRUE(deposit_address.has_value());
  // Five characters for "qrvl:" and 64 hex digits for the key's 32 bytes.
  EXPECT_EQ(deposit_address->text.size(), 5u + 64u);
  ASSERT_TRUE(t.h.click("Copy"));
  // Copy must put the full address on the clipboard, exactly as it is displayed.
  EXPECT_EQ(t.h.clipboard(), deposit_address->text);
  // Before the game opens: no buy, whatever the inputs; the other forms are enabled.
  const auto buy = t.h.button("buy/Not open yet");
  ASSERT_TRUE(buy.has_value());
  EXPECT_FALSE(buy->enabled);
  // Deposits and cash-outs depend on the account key and on no running action, not on the opening
  // height.
  EXPECT_TRUE(t.h.button("deposit/Add funds")->enabled);
  EXPECT_TRUE(t.h.button("cashout/Cash out")->enabled);
  EXPECT_TRUE(t.h.find("buy/quorvel_buy/0.00250000 ECX").has_value());

  // The game opens at tip + 1: the notice goes, the start time stays, the buy is possible.
  t.tab.receive(view_at(kOpen - 1));
  t.h.step(2);
  EXPECT_FALSE(t.h.shows("The game opens at"));
  EXPECT_TRUE(t.h.find("144 blocks left").has_value());
  // No own key: no account, every form's button disabled.
  EXPECT_TRUE(t.h.shows("Set the wallet's seed to get a game account."));
  EXPECT_FALSE(t.h.find_text("qrvl:").has_value());
  // The text already offers the buy because the height allows it, yet the missing key keeps the
  // button disabled.
  EXPECT_FALSE(t.h.button("buy/Buy 1 key")->enabled);
  EXPECT_FALSE(t.h.button("deposit/Add funds")->enabled);
  EXPECT_FALSE(t.h.button("cashout/Cash out")->enabled);
}

TEST(GameTab, AnAccountsFiguresAndTheRedClock) {
  Tab t;
  // At tip 1050 the game is long open, and 100 - 99 leaves one block, which is within the
  // extension of 6 and therefore red.
  play::GameView view = view_at(kOpen + 50);
  view.preview.deadline = 100;
  view.preview.clock = 99;
  view.account_key = key_of(1);
  // The first access through operator[] creates the account and the second finds it, so both
  // figures belong to one entry.
  view.preview.accounts[key_of(1)].balance = 123'456'789;
  view.preview.accounts[key_of(1)].keys = 4;
  t.tab.receive(view);
  t.h.step(2);
  EXPECT_TRUE(t.h.find("quorvel_account/1.23456789 ECX").has_value());
  EXPECT_TRUE(t.h.find("quorvel_account/4").has_value());
  const auto clock = t.h.find("1 block left");
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(clock->colour, widgets::kWarningRed);
  EXPECT_TRUE(t.h.find("quorvel_facts/" + std::to_string(kOpen + 50)).has_value());
  // The confirmed height is the tip less 3, which shows that the two heights in the facts come
  // from different fields.
  EXPECT_TRUE(t.h.find("quorvel_facts/" + std::to_string(kOpen + 47)).has_value());
}

TEST(GameTab, ARefreshErrorKeepsTheOldFiguresUnderTheRedLine) {
  Tab t;
  // A string stands for a failed read. It arrives before any view, so the red line has to appear
  // alone, without the spinner.
  t.tab.receive(std::string("the L1 tip is not available yet"));
  t.h.step(2);
  const auto line = t.h.find_text("Can't read the game just now: the L1 tip is not available yet");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->colour, widgets::kWarningRed);
  EXPECT_FALSE(t.h.find("spinner").has_value());

  // The sequence matters: a good view must clear the earlier error, and the second failure must
  // then leave that view's pot of 5.00000000 ECX on screen.
  play::GameView view = view_at(kOpen);
  view.preview.pot = 500'000'000;
  t.tab.receive(view);
  t.h.step(2);
  EXPECT_FALSE(t.h.shows("Can't read the game just now"));
  t.tab.receive(std::string("node error: gone"));
  t.h.step(2);
  EXPECT_TRUE(t.h.shows("Can't read the game just now: node error: gone"));
  EXPECT_TRUE(t.h.find("5.00000000 ECX").has_value());
}

TEST(GameTab, WithoutTheEnforcersWalletTheFormsGiveWayToANotice) {
  Tab t;
  // The view has an account key, so the missing wallet is the only reason for the forms to
  // disappear.
  t.has_wallet = false;
  play::GameView view = view_at(kOpen);
  view.account_key = key_of(2);
  t.tab.receive(view);
  t.h.step(2);
  const auto notice = t.h.find_text("The enforcer this node uses has no wallet, so it cannot post moves or deposits.");
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->colour, widgets::kWarningRed);
  EXPECT_TRUE(notice->text.ends_with(std::string(kGameWebAddress) + "."));
  EXPECT_FALSE(t.h.button("Add funds").has_value());
  // The game and account columns need no wallet, so the pot and the deposit address must still be
  // there.
  EXPECT_TRUE(t.h.shows("Round 1 pot"));
  EXPECT_TRUE(t.h.find_text("qrvl:").has_value());
}

// Goes through the real path of clicking a field, typing and pressing the button. The null app is
// no obstacle, since the input is checked before the app is used.
TEST(GameActions, InputFailuresShowInRedUnderTheButtonAndKeepTheText) {
  Tab t;
  play::GameView view = view_at(kOpen);
  view.account_key = key_of(3);
  t.tab.receive(view);
  t.h.step(2);
  ASSERT_TRUE(t.h.click("deposit/deposit_amount"));
  t.h.type("abc");
  ASSERT_TRUE(t.h.click_button("deposit/Add funds"));
  auto failure = t.h.find_text("\"abc\" is not an ECX amount");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->colour, widgets::kWarningRed);
  // A refused amount stays in the field, so the user can correct it without typing it again.
  EXPECT_EQ(t.h.find("deposit/deposit_amount")->text, "abc");
  // fail() leaves no task behind, so the button can be pressed again at once.
  EXPECT_TRUE(t.h.button("deposit/Add funds")->enabled);

  // Both cash-out fields are filled with bad input to show that only the amount's message is
  // displayed.
  ASSERT_TRUE(t.h.click("cashout/cashout_amount"));
  t.h.type("0");
  ASSERT_TRUE(t.h.click("cashout/cashout_dest"));
  t.h.type("bad");
  ASSERT_TRUE(t.h.click_button("cashout/Cash out"));
  EXPECT_TRUE(t.h.shows("Leave the amount empty to cash out everything."));
  EXPECT_FALSE(t.h.shows("That is not a Quorvel address."));
  // The other forms keep their own outcomes.
  EXPECT_TRUE(t.h.shows("\"abc\" is not an ECX amount"));
}

}  // namespace
}  // namespace quorvel_node::gui::quorvel
