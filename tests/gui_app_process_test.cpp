// The window in front of a real App against the simulated L1 started as a separate process, its
// frames drawn headless: the seed window, the bottom bar's balance and mining button, and the
// console against the node's own RPC server. Every wait steps frames up to a deadline.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <filesystem>

#include "app/app/app.hpp"
#include "app/gui/miner.hpp"
#include "app/gui/seed.hpp"
#include "app/gui/testing/harness.hpp"
#include "app/gui/widgets.hpp"
#include "app/gui/window_app.hpp"
#include "app/line_buffer.hpp"
#include "app/program/rpc.hpp"
#include "app/rpc_server/server.hpp"
#include "platform/log/log.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/sim_process.hpp"

namespace quorvel_node::gui {
namespace {

using namespace std::chrono_literals;
using platform::log::Level;
using quorvel_sim::testing::AppLog;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::kPhrase;
using quorvel_sim::testing::SimProcess;
using testing::Harness;

// The last test searches the console text for five of these words, so a change to this phrase
// needs a matching change to that word list.
constexpr const char* kOtherPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The order matters: shows_tabs compares this list as a whole with the selectables in the order
// the harness returns them.
const std::vector<std::string> kLabels = {"Quorvel",        "Parent Chain", "Coins",         "Mempool Explorer",
                                          "Block Explorer", "Withdrawals",  "Console / Logs"};

// Every event goes to the test's record and, at every level, into the console's line buffer.
class Tee : public platform::log::Sink {
 public:
  // The buffer comes by value, yet what is written through this copy shows up when the tests read
  // the fixture's own one, so copies share their text.
  Tee(std::shared_ptr<AppLog> log, line_buffer::LineBuffer buffer)
      : log_(std::move(log)), buffer_(line_buffer::LineBufferWriter(buffer)) {}
  // Accepts all levels so that the line buffer misses nothing; the record's narrower filter is
  // applied in write instead.
  bool enabled(Level, std::string_view) const override { return true; }
  void write(const platform::log::Event& event) override {
    // The record is asked for its own filter here, because enabled above no longer does it. The
    // buffer below gets the event either way.
    if (log_->enabled(event.level, event.target)) log_->write(event);
    buffer_.write(event);
  }

 private:
  std::shared_ptr<AppLog> log_;
  line_buffer::LineBufferSink buffer_;
};

// Wraps an App that already exists in the promise the window expects for its startup, so the
// window goes through its usual waiting state before it has an App.
platform::async::Promise<app::App> ready(const app::App& app) {
  // The App is passed as a parameter and not captured: a coroutine keeps its parameters in its own
  // frame, while captures would live in this local closure, which is gone once ready returns.
  auto give = [](app::App a) -> boost::asio::awaitable<app::App> { co_return a; };
  return platform::async::Promise<app::App>::spawn(app.runtime->executor(), give(app));
}

class GuiWithApp : public ::testing::Test {
 protected:
  // Installed before any test body calls make_app, so the events of the App's creation are
  // recorded too. The members it shares, log and buffer, are already built when this body runs.
  GuiWithApp() { platform::log::set_sink(std::make_shared<Tee>(log, buffer)); }
  // Takes things down against the order of their use: the harness draws through the window, the
  // window and the server use the App, and the App talks to the simulator. Each step needs the
  // later ones still alive.
  ~GuiWithApp() override {
    harness_.reset();
    window_.reset();
    if (server_) {
      // Aborting only asks the server to stop. The wait makes sure its task has ended before the
      // server object is released and the App's copies are counted.
      server_->waiter.abort();
      EXPECT_TRUE(eventually([&] { return server_->waiter.is_finished(); }));
      server_.reset();
    }
    // A stall set without a count, as in the timeout test, is still in force here. It is lifted
    // before the wait below, which needs outstanding tasks to drop their copies of the App.
    sim.control("clear_grpc_faults");
    if (app_) {
      // The views' tasks let go of their copies on the run time; the last copy goes here.
      EXPECT_TRUE(eventually([&] { return app_->task_handle.use_count() == 1; }));
      app_.reset();
    }
    // Comes after the App is gone so that its shutdown is still logged, and keeps the global sink
    // from carrying this test's record into the next one.
    platform::log::set_sink(nullptr);
    std::filesystem::remove_all(root_);
  }

  // Call this before open_window, which dereferences app_. With seeded set, the wallet gets its
  // phrase from a file named in the settings; without it, the wallet starts with no seed.
  app::App& make_app(bool seeded) {
    std::filesystem::create_directories(root_);
    app::Settings settings = quorvel_sim::testing::app_settings(root_, sim);
    if (seeded) {
      settings.mnemonic_seed_phrase_path = quorvel_sim::testing::write_file(root_ / "mnemonic", kPhrase);
    }
    app_.emplace(app::App::create(std::move(settings)));
    return *app_;
  }

  // The window over the App (and the RPC server when `serve`), drawn by the harness.
  Harness& open_window(bool serve = false, std::optional<std::uint64_t> timeout_seconds = std::nullopt) {
    WindowInputs inputs;
    inputs.startup.emplace(ready(*app_));
    inputs.line_buffer = buffer;
    inputs.console_timeout_seconds = timeout_seconds;
    if (serve) {
      // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port is
      // known only after the bind and is read back from local_addr for the URL below.
      server_.emplace(rpc_server::run_server(*app_, *halvern_types::net::peer::SocketAddr::parse("127.0.0.1:0"),
                                             std::nullopt, [] {}));
      inputs.rpc_url = "http://127.0.0.1:" + std::to_string(server_->local_addr.port);
    }
    window_.emplace(std::move(inputs));
    // The frame callback reaches the window through this fixture, so window_ must be filled first
    // and must outlive the harness.
    harness_.emplace([this] { window_->frame(); });
    // The App arrives through a promise, so the first frames may be drawn without one. Stepping
    // until it is there, and two frames more, lets callers look at a settled window.
    EXPECT_TRUE(harness_->wait_until([&] { return window_->app() != nullptr; }));
    harness_->step(2);
    return *harness_;
  }

  // Whole-list equality: a missing tab, a different order or one extra selectable on screen makes
  // it false, not just the absence of a label.
  bool shows_tabs() const { return harness_->texts(probe::Kind::Selectable) == kLabels; }

  std::shared_ptr<AppLog> log = std::make_shared<AppLog>();
  line_buffer::LineBuffer buffer{4096};
  // Declared before the App, the server and the window, so it is destroyed after them and the L1
  // process is there for as long as they are.
  SimProcess sim;
  // Process id and test name together keep directories apart, both between tests in one run and
  // between runs at the same time. The destructor removes the whole directory.
  std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                ("quorvel-gui-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::optional<app::App> app_;
  std::optional<rpc_server::RunningServer> server_;
  std::optional<WindowApp> window_;
  std::optional<Harness> harness_;
};

// ---- Seed window ----

TEST_F(GuiWithApp, AFreshWalletShowsOnlyTheSeedWindowUntilTheSeedIsSet) {
  make_app(false);
  Harness& h = open_window();
  EXPECT_TRUE(h.find("Set Seed", probe::Kind::Window).has_value());
  EXPECT_TRUE(h.texts(probe::Kind::Selectable).empty());
  EXPECT_FALSE(h.find("bottom_panel/Loading balance").has_value());
  EXPECT_FALSE(h.button("set")->enabled);

  // "generate" twice: two phrases, each of which enables "set".
  std::vector<std::string> phrases;
  // The field is clicked before each copy because copy_field and the clipboard work on the focused
  // field, and the button press has moved the focus. Eleven spaces mean twelve words.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(h.click_button("generate"));
    EXPECT_TRUE(h.button("set")->enabled);
    ASSERT_TRUE(h.click("Set Seed/seed", probe::Kind::Field));
    h.copy_field();
    phrases.push_back(h.clipboard());
    EXPECT_TRUE(seed::phrase_is_valid(phrases.back().c_str())) << phrases.back();
    EXPECT_EQ(std::count(phrases.back().begin(), phrases.back().end(), ' '), 11);
  }
  EXPECT_NE(phrases[0], phrases[1]);

  // A passphrase disables "set" with the red notice; emptied, "set" is back.
  ASSERT_TRUE(h.click("Set Seed/passphrase", probe::Kind::Field));
  h.type("secret");
  EXPECT_FALSE(h.button("set")->enabled);
  const auto notice = h.find_text(seed::kPassphraseNotice);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->colour, widgets::kWarningRed);
  h.clear_field();
  EXPECT_TRUE(h.button("set")->enabled);
  EXPECT_FALSE(h.shows(seed::kPassphraseNotice));

  ASSERT_TRUE(h.click_button("set"));
  ASSERT_TRUE(h.wait_until([&] { return shows_tabs(); }));
  EXPECT_EQ(window_->selected(), Tab::Quorvel);
  EXPECT_TRUE(app_->wallet.has_seed());
  EXPECT_FALSE(h.find("Set Seed", probe::Kind::Window).has_value());

  // The Coins tab was built with the window, before the seed: its receive address is read on
  // its first draw, so it shows the address and no "no seed" error.
  window_->select(Tab::Coins);
  // Waits for the tab's own button first, so the address is looked for on a tab that has been
  // drawn.
  ASSERT_TRUE(h.wait_until([&] { return h.find("receive/generate").has_value(); }));
  const std::string address = app_->wallet.get_or_generate_last_address().as_base58();
  EXPECT_TRUE(h.wait_until([&] { return h.shows(address); }));
  EXPECT_EQ(log->count(Level::Error, ""), 0u);
}

// The form alone, as a test window.
struct SeedForm {
  // The callback captures both this object and the App by reference, so the App must outlive the
  // form and a SeedForm must stay where it was built.
  explicit SeedForm(const app::App& app)
      : h([this, &app] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1280, 720));
          ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
          form.show(app);
          ImGui::End();
        }) {
    h.step(2);
  }
  // Declared before the harness, whose frames draw it: it is built first and destroyed last.
  seed::SetSeed form;
  Harness h;
};

TEST_F(GuiWithApp, SettingTheSeedWipesThePhraseAndTheToolkitsCopy) {
  make_app(false);
  SeedForm f(*app_);
  ASSERT_TRUE(f.h.click("seed", probe::Kind::Field));
  f.h.type(kOtherPhrase);
  ASSERT_TRUE(f.h.button("set")->enabled);
  ASSERT_TRUE(f.h.click_button("set"));
  // Two conditions, because the wallet can hold the seed while the form still shows its spinner.
  // The wipe is checked once the form has finished as well.
  ASSERT_TRUE(f.h.wait_until([&] { return app_->wallet.has_seed() && !f.h.find("spinner"); }));
  f.h.step(2);
  // Both fields show their hints again: the buffers are empty.
  EXPECT_EQ(f.h.find("seed", probe::Kind::Field)->text, "seed");
  EXPECT_EQ(f.h.find("passphrase", probe::Kind::Field)->text, "passphrase");
  // ImGui keeps its own copy of the text being edited, apart from the form's buffers. The loops
  // run over each buffer's full Size and not up to the first zero, since characters left behind a
  // terminator would still reveal the phrase. InitialTextA holds the text from when the field was
  // activated.
  const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
  for (int i = 0; i < state.TextW.Size; ++i) ASSERT_EQ(state.TextW[i], 0) << i;
  for (int i = 0; i < state.TextA.Size; ++i) ASSERT_EQ(state.TextA[i], 0) << i;
  for (int i = 0; i < state.InitialTextA.Size; ++i) ASSERT_EQ(state.InitialTextA[i], 0) << i;
  EXPECT_FALSE(f.h.button("set")->enabled);
  EXPECT_EQ(log->count(Level::Error, ""), 0u);
}

// The failure comes from the wallet itself: it was created with a seed, so setting a second one is
// refused.
TEST_F(GuiWithApp, AFailedSeedWriteShowsItsCauseChainAndLogsOneError) {
  make_app(true);
  SeedForm f(*app_);
  ASSERT_TRUE(f.h.click("seed", probe::Kind::Field));
  f.h.type(kOtherPhrase);
  ASSERT_TRUE(f.h.click_button("set"));
  ASSERT_TRUE(f.h.wait_until([&] { return log->count(Level::Error, "") > 0; }));
  f.h.step(2);
  const auto errors = log->find(Level::Error, "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, seed::kLogTarget);
  // The text is looked up by the logged message, so the form must show the same wording that went
  // to the log.
  const auto line = f.h.find_text(errors[0].message);
  ASSERT_TRUE(line.has_value()) << errors[0].message;
  EXPECT_EQ(line->colour, widgets::kWarningRed);
  // The form stays usable; the wallet keeps its seed.
  EXPECT_TRUE(f.h.button("set")->enabled);
  EXPECT_TRUE(app_->wallet.has_seed());
}

// ---- Bottom bar and mining ----

TEST_F(GuiWithApp, MiningTakesTheDepositAndTheBarShowsTheBlockAndTheBalance) {
  make_app(true);
  const auto address = app_->wallet.get_new_address();
  // The deposit is in an L1 block before the window opens, but the node credits it with its own
  // next block. The balance therefore reads 0 first, and 0.00000001 after mining: 1 satoshi out of
  // 100,000,000.
  sim.control("deposit", {{"address", address.as_base58()}, {"value_sats", 1}, {"fee_sats", 1'000}});
  sim.control("mine");
  Harness& h = open_window();
  ASSERT_TRUE(shows_tabs());
  ASSERT_TRUE(h.wait_until([&] { return h.find("bottom_panel/Balance: \u20BF0").has_value(); }));
  EXPECT_TRUE(h.find("bottom_panel/Block height: ").has_value());
  EXPECT_TRUE(h.find_text("00000000...").has_value());

  ASSERT_TRUE(h.click_button(miner::kMineButton));
  EXPECT_FALSE(h.button(miner::kMineButton)->enabled);
  EXPECT_TRUE(h.find("bottom_panel/spinner").has_value());
  // The L1 block must not be mined before the request has reached the simulator, or it would not
  // carry it and the button would stay disabled.
  ASSERT_TRUE(h.wait_until([&] { return !sim.control("bmm_requests").empty(); }));
  EXPECT_FALSE(h.button(miner::kMineButton)->enabled);
  sim.control("mine");
  ASSERT_TRUE(h.wait_until([&] { return h.button(miner::kMineButton)->enabled; }));
  const std::uint32_t height = app_->node->try_get_height().value();
  EXPECT_TRUE(h.find("bottom_panel/Mined block " + std::to_string(height)).has_value());
  ASSERT_TRUE(h.wait_until([&] { return h.find("bottom_panel/Balance: \u20BF0.00000001").has_value(); }));
  // The readout: the height, and the hash's first 8 digits.
  const std::vector<probe::Item>& items = h.items();
  // Returns the text drawn directly after a label, or an empty string if the label is absent. The
  // bound is written as i + 1 < size because size() - 1 would wrap round on an empty list.
  auto after = [&](const std::string& label) -> std::string {
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
      if (items[i].text == label) return items[i + 1].text;
    return "";
  };
  EXPECT_EQ(after("Block height: "), std::to_string(height));
  EXPECT_EQ(after("Best hash: "), app_->node->try_get_best_hash()->to_string().substr(0, 8) + "...");
  // The coin icon before the balance, in orange.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    // Items are in drawing order, so the icon is the one just before the balance text.
    if (items[i + 1].text == "Balance: \u20BF0.00000001") {
      EXPECT_EQ(items[i].colour, (probe::Rgba{247, 147, 26, 255}));
    }
  }
  // The bar's right part ends at the region's right edge once the row has been measured.
  EXPECT_GT(h.button(miner::kMineButton)->x1 + 200, 1280.0f);
  EXPECT_EQ(log->count(Level::Error, ""), 0u);
}

TEST_F(GuiWithApp, AFailedMiningRequestEnablesTheButtonAgainWithItsCauseInRed) {
  make_app(true);
  Harness& h = open_window();
  // A count of 1 makes the fault hit one call, so it is used up by the first click and the second
  // click below does not meet it.
  sim.control("grpc_fault", {{"method", "CreateBmmCriticalDataTransaction"},
                             {"fail", {{"code", 14}, {"message", "the L1 wallet is locked"}}},
                             {"count", 1}});
  ASSERT_TRUE(h.click_button(miner::kMineButton));
  ASSERT_TRUE(h.wait_until([&] { return h.button(miner::kMineButton)->enabled; }));
  const auto errors = log->find(Level::Error, "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, miner::kLogTarget);
  EXPECT_NE(errors[0].message.find("the L1 wallet is locked"), std::string::npos) << errors[0].message;
  const auto shown = h.find_text("the L1 wallet is locked");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->colour, widgets::kWarningRed);
  // A new click removes the old outcome at once.
  ASSERT_TRUE(h.click_button(miner::kMineButton));
  EXPECT_FALSE(h.shows("the L1 wallet is locked"));
}

// ---- Console against the RPC server ----

std::string text_of(const line_buffer::LineBuffer& buffer) { return std::string(buffer.as_str().str()); }

TEST_F(GuiWithApp, ConsoleRunsTheClientsCommandsAgainstTheNode) {
  make_app(true);
  Harness& h = open_window(true);
  ASSERT_TRUE(h.click("Console / Logs"));
  // Looks the field up anew on each call, because its text and enabled state change from frame to
  // frame. While the field is empty, its text is the hint "help".
  auto command_line = [&] { return *h.find("command_input/command"); };
  EXPECT_TRUE(command_line().enabled);
  EXPECT_EQ(command_line().text, "help");

  // Enter on an empty line: the echo and the grammar's help, nothing sent.
  h.key_enter();
  std::string log_text = text_of(buffer);
  // Other log lines may come between the echo and the help: the log runs at every level here.
  const std::size_t empty_echo = log_text.find("> \n");
  ASSERT_NE(empty_echo, std::string::npos);
  EXPECT_NE(log_text.find("Usage: ConsoleCommand", empty_echo), std::string::npos);
  EXPECT_EQ(log->count(Level::Info, "request ID: "), 0u);

  // A grammar error: its text, no request.
  ASSERT_TRUE(h.click("command_input/command"));
  h.type("no-such-command");
  h.key_enter();
  log_text = text_of(buffer);
  EXPECT_NE(log_text.find("> no-such-command\n"), std::string::npos);
  // The search starts at the echo, so the error has to come after the command that caused it.
  EXPECT_NE(log_text.find("error: unrecognized subcommand 'no-such-command'", log_text.find("> no-such-command\n")),
            std::string::npos);
  EXPECT_EQ(command_line().text, "help");

  // An unclosed quote stays on the command line; nothing is written.
  h.type("get-block-hash '0");
  const std::size_t before = text_of(buffer).size();
  h.key_enter();
  EXPECT_EQ(text_of(buffer).size(), before);
  EXPECT_EQ(command_line().text, "get-block-hash '0");
  h.clear_field();

  // Shift+Enter breaks the line; Enter sends both lines as one command.
  h.type("get-blockcount");
  h.key_enter(true);
  EXPECT_EQ(command_line().text, "get-blockcount\n");
  h.key_enter();
  // The request id is logged while the command is under way; the enabled command line shows that
  // it has finished, so the answer can be read from the buffer.
  ASSERT_TRUE(h.wait_until([&] { return log->count(Level::Info, "request ID: ") == 1 && command_line().enabled; }));
  log_text = text_of(buffer);
  // The typed text already ends in the line break from Shift+Enter and the echo adds its own,
  // hence two.
  const std::size_t echo = log_text.find("> get-blockcount\n\n");
  ASSERT_NE(echo, std::string::npos) << log_text;
  EXPECT_NE(log_text.find("\n0\n", echo), std::string::npos) << log_text.substr(echo);
  // The request id: 32 lower-case hex digits.
  const auto ids = log->find(Level::Info, "request ID: ");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].target, "halvern_app_cli_lib");
  const std::string id = ids[0].message.substr(std::string("request ID: ").size());
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

  // A record as indented JSON.
  ASSERT_TRUE(h.click("command_input/command"));
  h.type("balance");
  h.key_enter();
  ASSERT_TRUE(h.wait_until([&] { return text_of(buffer).find("\"total_sats\": 0") != std::string::npos; }));
}

TEST_F(GuiWithApp, AStalledRequestTimesOutWhileTheCommandLineWaits) {
  make_app(true);
  // The console's timeout is cut to one second here, so the stalled call runs into it well within
  // the test's wait.
  Harness& h = open_window(true, 1);
  ASSERT_TRUE(h.click("Console / Logs"));
  // No count is given, so the stall stays until the fixture's destructor clears the faults.
  sim.control("grpc_fault", {{"method", "CreateDepositTransaction"}, {"stall", true}});
  const std::string address = app_->wallet.get_new_address().as_base58();
  ASSERT_TRUE(h.click("command_input/command"));
  h.type("create-deposit " + address + " --value-sats 1000 --fee-sats 1000");
  h.key_enter();
  EXPECT_FALSE(h.find("command_input/command")->enabled);
  // Enter while it runs neither submits nor clears.
  const std::size_t echoes = [&] {
    const std::string t = text_of(buffer);
    std::size_t n = 0;
    // Each search starts one past the last match, so the loop moves on and ends at npos.
    for (std::size_t at = t.find("> create-deposit"); at != std::string::npos; at = t.find("> create-deposit", at + 1)) ++n;
    return n;
  }();
  EXPECT_EQ(echoes, 1u);
  h.key_enter();
  // Looks for a second echo after the first; finding none shows that the extra Enter submitted
  // nothing.
  EXPECT_EQ(text_of(buffer).find("> create-deposit", text_of(buffer).find("> create-deposit") + 1), std::string::npos);
  ASSERT_TRUE(h.wait_until([&] { return h.find("command_input/command")->enabled; }));
  const std::string log_text = text_of(buffer);
  const std::size_t echo = log_text.find("> create-deposit " + address + " --value-sats 1000 --fee-sats 1000\n");
  ASSERT_NE(echo, std::string::npos);
  EXPECT_NE(log_text.find("\nRequest timeout", echo), std::string::npos) << log_text.substr(echo);
}

TEST_F(GuiWithApp, APhraseSentFromTheConsoleNeverReachesTheLog) {
  make_app(true);
  Harness& h = open_window(true);
  ASSERT_TRUE(h.click("Console / Logs"));
  // The quotes decide the path: quoted, the phrase is one argument, passes the grammar and is
  // sent; unquoted, it is twelve arguments and is rejected before any request. That is why a
  // single request id is expected below.
  const std::vector<std::string> lines = {
      std::string("set-seed-from-mnemonic \"") + kOtherPhrase + "\"",  // sent: refused, the wallet has a seed
      std::string("set-seed-from-mnemonic ") + kOtherPhrase,          // a grammar error
  };
  for (const std::string& line : lines) {
    ASSERT_TRUE(h.click("command_input/command"));
    h.type(line);
    h.key_enter();
    ASSERT_TRUE(h.wait_until([&] { return h.find("command_input/command")->enabled; }));
  }
  ASSERT_TRUE(h.wait_until([&] { return log->count(Level::Info, "request ID: ") == 1; }));
  // The request's answer (an error) has been written.
  ASSERT_TRUE(h.wait_until([&] {
    const std::string t = text_of(buffer);
    return t.find("Usage: ConsoleCommand set-seed-from-mnemonic") != std::string::npos;
  }));
  // A few more frames give late output a chance to arrive before the buffer is searched for words
  // that must not be there.
  h.step(5);
  const std::string log_text = text_of(buffer);
  EXPECT_NE(log_text.find("> set-seed-from-mnemonic [mnemonic hidden]"), std::string::npos);
  for (const char* word : {"legal", "winner", "sausage", "yellow", "useful"}) {
    EXPECT_EQ(log_text.find(word), std::string::npos) << word;
  }
}

TEST_F(GuiWithApp, AHandedOverServerErrorShowsAboveTheCommandLine) {
  make_app(true);
  // The error is the coroutine's result and is not thrown, so the promise completes normally and
  // hands the exception over as a value.
  auto give_error = []() -> boost::asio::awaitable<std::exception_ptr> {
    co_return std::make_exception_ptr(std::runtime_error("Address already in use (os error 98)"));
  };
  WindowInputs inputs;
  inputs.startup.emplace(ready(*app_));
  inputs.server_error.emplace(platform::async::Promise<std::exception_ptr>::spawn(app_->runtime->executor(), give_error()));
  inputs.line_buffer = buffer;
  // Built by hand because open_window has no parameter for a server error. The same order holds:
  // window first, then the harness that draws it.
  window_.emplace(std::move(inputs));
  harness_.emplace([this] { window_->frame(); });
  Harness& h = *harness_;
  ASSERT_TRUE(h.wait_until([&] { return window_->app() != nullptr; }));
  h.step(2);
  ASSERT_TRUE(h.click("Console / Logs"));
  ASSERT_TRUE(h.wait_until([&] { return h.find("command_input/Address already in use (os error 98)").has_value(); }));
  EXPECT_EQ(h.find("command_input/Address already in use (os error 98)")->colour, widgets::kWarningRed);
}

}  // namespace
}  // namespace quorvel_node::gui
