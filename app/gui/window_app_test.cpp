// The window without an App: while the node starts, and after start-up failed.
#include "app/gui/window_app.hpp"

#include <gtest/gtest.h>

#include "app/gui/testing/harness.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"

namespace quorvel_node::gui {
namespace {

using testing::Harness;

// In the order of `kTabs`: the tests below index both lists with the same number, so a new or
// moved tab must change both.
const std::vector<std::string> kLabels = {"Quorvel",        "Parent Chain", "Coins",         "Mempool Explorer",
                                          "Block Explorer", "Withdrawals",  "Console / Logs"};

TEST(WindowWithoutApp, ShowsTheTabsTheNoticeAndTheReadoutWithoutAButton) {
  // Default inputs hold no start-up promise, so the window counts as failed from its first frame
  // and shows the "not running" notice rather than the "starting" one.
  WindowApp window(WindowInputs{});
  Harness h([&] { window.frame(); });
  h.step(2);
  EXPECT_EQ(h.texts(probe::Kind::Selectable), kLabels);
  EXPECT_TRUE(h.shows(kNodeNotRunning));
  EXPECT_TRUE(h.find("Loading balance").has_value());
  ASSERT_TRUE(h.find("Block height: ").has_value());
  EXPECT_TRUE(h.find_text("00000000...").has_value());
  bool zero_after_height = false;
  // The height is a separate item drawn right after its caption, so the check looks at the
  // neighbour. Writing the bound as `i + 1 < size` keeps an empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < h.items().size(); ++i) {
    if (h.items()[i].text == "Block height: ") zero_after_height = h.items()[i + 1].text == "0";
  }
  EXPECT_TRUE(zero_after_height);
  EXPECT_FALSE(h.find("Mine / Refresh Block").has_value());
  EXPECT_EQ(window.selected(), Tab::Quorvel);
}

TEST(WindowWithoutApp, EveryTabDrawsAndAClickOnTheSelectedLabelChangesNothing) {
  WindowApp window(WindowInputs{});
  Harness h([&] { window.frame(); });
  h.step(2);
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    ASSERT_TRUE(h.click(kLabels[i])) << kLabels[i];
    EXPECT_EQ(window.selected(), kTabs[i]);
    // The second click hits the label that is already selected and must leave the selection as it
    // is.
    ASSERT_TRUE(h.click(kLabels[i]));
    EXPECT_EQ(window.selected(), kTabs[i]);
    // The tab bar's labels come first; a tab may add its own sub-tab labels after them.
    const std::vector<std::string> selectables = h.texts(probe::Kind::Selectable);
    ASSERT_GE(selectables.size(), kLabels.size());
    EXPECT_EQ(std::vector<std::string>(selectables.begin(), selectables.begin() + kLabels.size()), kLabels);
  }
  // The console's command line is disabled without a node.
  const auto command = h.find("command_input/command");
  // The loop ended on the last tab, Console / Logs, so its command line is on screen now.
  ASSERT_TRUE(command.has_value());
  EXPECT_FALSE(command->enabled);
}

TEST(WindowWithoutApp, WhileTheNodeStartsTheGameTabSaysSo) {
  platform::async::Runtime runtime(1, 1);
  auto [sender, receiver] = platform::async::oneshot<int>();
  // Stands in for a start-up that stays pending until the test sends a value and then fails. The
  // receiver is a parameter so that the coroutine's own frame holds it across the suspension.
  auto never = [](platform::async::OneshotReceiver<int> r) -> boost::asio::awaitable<app::App> {
    auto received = r.recv();
    (void)co_await std::move(received);
    throw std::runtime_error("start-up failed");
  };
  WindowInputs inputs;
  inputs.startup.emplace(platform::async::Promise<app::App>::spawn(runtime.executor(), never(std::move(receiver))));
  WindowApp window(std::move(inputs));
  Harness h([&] { window.frame(); });
  h.step(2);
  // With the promise still pending, the same tab shows the other notice.
  EXPECT_TRUE(h.shows(kNodeStarting));
  EXPECT_TRUE(window.starting());
  // A construction error leaves the window without an App for good.
  std::move(sender).send(1);
  // The sent value resumes the coroutine on the runtime's side, at no fixed frame, so the test
  // waits for the notice instead of counting steps.
  ASSERT_TRUE(h.wait_until([&] { return h.shows(kNodeNotRunning); }));
  EXPECT_FALSE(window.starting());
  EXPECT_EQ(window.app(), nullptr);
}

}  // namespace
}  // namespace quorvel_node::gui
