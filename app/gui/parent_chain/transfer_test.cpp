// The Transfer sub-tab's layout without a node: both forms centred in their halves, both
// headings at one height, and every amount field wide enough for its hint.
#include "app/gui/parent_chain/transfer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>


#include "app/gui/testing/harness.hpp"

namespace quorvel_node::gui::parent_chain::transfer {
namespace {

using testing::Harness;
using testing::in_root;

TEST(TransferLayout, FormsAreCentredInTheirHalvesWithHeadingsInLine) {
  Transfer transfer;
  Harness h([&] { in_root([&] { transfer.show(nullptr); }); });
  h.step(3);
  const auto deposit = h.find("deposit", probe::Kind::Panel);
  const auto withdrawal = h.find("withdrawal", probe::Kind::Panel);
  ASSERT_TRUE(deposit && withdrawal);
  const struct {
    const probe::Item& panel;
    const char* id;
  } items[] = {
      {*deposit, "Deposit"},           {*deposit, "deposit/amount"},          {*deposit, "deposit/fee"},
      {*deposit, "deposit/deposit"},   {*withdrawal, "Withdrawal"},           {*withdrawal, "withdrawal/generate"},
      {*withdrawal, "withdrawal/fee"}, {*withdrawal, "withdrawal/withdraw"},
  };
  for (const auto& [panel, id] : items) {
    const auto item = h.find(id);
    ASSERT_TRUE(item) << id;
    // An amount field is the left part of its row ("ECX" after it): left of the middle.
    if (std::string_view(id).ends_with("amount") || std::string_view(id).ends_with("fee")) {
      EXPECT_LT(item->x0, panel.centre_x()) << id;
      EXPECT_GT(item->x0, panel.x0 + (panel.x1 - panel.x0) / 4) << id;
    } else if (std::string_view(id).ends_with("generate")) {
      EXPECT_GT(item->x0, panel.centre_x()) << id;
    } else {
      EXPECT_NEAR(item->centre_x(), panel.centre_x(), 2.0f) << id;
    }
  }
  EXPECT_EQ(h.find("Deposit")->y0, h.find("Withdrawal")->y0);
}

TEST(TransferLayout, TheMainchainFeeFieldShowsItsWholeHint) {
  Transfer transfer;
  Harness h([&] { in_root([&] { transfer.show(nullptr); }); });
  h.step(2);
  const auto field = h.find("withdrawal/mainchain_fee", probe::Kind::Field);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text, "mainchain fee");
  const float hint = ImGui::CalcTextSize("mainchain fee").x + ImGui::GetStyle().FramePadding.x * 2;
  EXPECT_GE(field->x1 - field->x0, hint);
  // The short hints keep the 80-point field.
  const auto fee = h.find("withdrawal/fee", probe::Kind::Field);
  ASSERT_TRUE(fee);
  EXPECT_FLOAT_EQ(fee->x1 - fee->x0, 80.0f);
}

}  // namespace
}  // namespace quorvel_node::gui::parent_chain::transfer
