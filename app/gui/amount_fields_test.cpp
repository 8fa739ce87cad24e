// Every form of the window reads its amount fields the same way: one table, run against each
// form's own parse.
#include <gtest/gtest.h>

#include <functional>

#include "app/gui/coins/transfer_receive.hpp"
#include "app/gui/coins/utxo_creator.hpp"
#include "app/gui/parent_chain/transfer.hpp"

namespace quorvel_node::gui {
namespace {

// Hides the different form types behind one callable, so a single loop can drive them all.
struct Form {
  const char* name;
  // Puts `text` into each of the form's amount fields in turn (the others valid) and reports
  // whether the form accepts it.
  std::function<bool(const std::string& text, int field)> accepts;
  // The loop passes 0 to fields - 1. A number too small leaves a field untested; one too large
  // passes an index that no field takes, so all amounts stay "1" and the refused texts appear
  // accepted.
  int fields;
};

// A default address encoded to text, which gives the forms a destination that parses without a
// fixed string.
const std::string kSideAddress = halvern_types::address::Address().as_base58();
const std::string kMainAddress = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

// Each call builds a fresh form, so no text carries over between cases. Addresses are filled with
// valid values where a form needs them, which leaves the amount under test as the only possible
// reason for a refusal.
std::vector<Form> forms() {
  return {
      {"deposit",
       [](const std::string& text, int field) {
         parent_chain::transfer::Deposit f;
         f.amount = field == 0 ? text : "1";
         f.fee = field == 1 ? text : "1";
         return f.parsed().has_value();
       },
       2},
      {"withdrawal",
       [](const std::string& text, int field) {
         parent_chain::transfer::Withdrawal f;
         f.mainchain_address = kMainAddress;
         f.amount = field == 0 ? text : "1";
         f.fee = field == 1 ? text : "1";
         f.mainchain_fee = field == 2 ? text : "1";
         return f.parsed().has_value();
       },
       3},
      {"coins transfer",
       [](const std::string& text, int field) {
         coins::transfer_receive::Transfer f;
         f.dest = kSideAddress;
         f.amount = field == 0 ? text : "1";
         f.fee = field == 1 ? text : "1";
         return f.parsed().has_value();
       },
       2},
      {"builder output",
       [](const std::string& text, int field) {
         coins::utxo_creator::UtxoCreator f;
         // With this type the output depends on both the value and the main fee, so both fields
         // can be tested.
         f.utxo_type = coins::utxo_creator::UtxoType::Withdrawal;
         f.address = kSideAddress;
         f.main_address = kMainAddress;
         f.value = field == 0 ? text : "1";
         f.main_fee = field == 1 ? text : "1";
         return f.output().has_value();
       },
       2},
  };
}

TEST(AmountFields, EveryFormAcceptsAndRefusesTheSameTexts) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Eight decimals are the finest step: "0.00000001" is one sat, and a ninth decimal is refused
  // rather than rounded. "184467440737.09551616" is 2^64 sats, one more than uint64_t holds, so it
  // must be refused and not wrap to 0. Zero is a valid amount, and spaces are not trimmed.
  const Case cases[] = {
      {"1", true},           {".5", true},          {"1.", true},          {"0.00000001", true},
      {"0", true},           {"21000000", true},    {"0.000000001", false}, {"-1", false},
      {"1,5", false},        {"1 ECX", false},      {" 1", false},         {"1 ", false},
      {"", false},           {" ", false},          {"1.2.3", false},      {"184467440737.09551616", false},
  };
  // Nine amount fields over four forms, each given 16 texts, make 144 checks. EXPECT_EQ carries on
  // after a mismatch, so one run names every form and field that differs.
  for (const Form& form : forms())
    for (int field = 0; field < form.fields; ++field)
      for (const Case& c : cases)
        EXPECT_EQ(form.accepts(c.text, field), c.accepted) << form.name << " field " << field << " \"" << c.text << "\"";
}

// The three amounts differ, so a mix-up between value, fee and main fee would show: 1.5 coins are
// 150,000,000 sats, .5 are 50,000,000 and 1. is 100,000,000.
TEST(AmountFields, AmountsAreReadAsSats) {
  parent_chain::transfer::Withdrawal w;
  w.mainchain_address = "tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy";  // any network
  w.amount = "1.5";
  w.fee = ".5";
  w.mainchain_fee = "1.";
  const auto request = w.parsed();
  // Stops the test here on a refusal, since the lines below dereference the request.
  ASSERT_TRUE(request);
  EXPECT_EQ(request->value, 150'000'000u);
  EXPECT_EQ(request->fee, 50'000'000u);
  EXPECT_EQ(request->main_fee, 100'000'000u);
  w.mainchain_address = "";
  EXPECT_FALSE(w.parsed());

  parent_chain::transfer::Deposit d;
  d.amount = "0.00000001";
  d.fee = "0";
  // The pair holds the amount first, then the fee.
  EXPECT_EQ(d.parsed(), (std::pair<uint64_t, uint64_t>{1, 0}));
}

}  // namespace
}  // namespace quorvel_node::gui
