// The node program as a user runs it: `quorvel-node --headless --network regtest` against the
// simulated L1, on ports chosen by the system, started, stopped and started again on its
// directory; and the start-up failures that end it with status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/sim_process.hpp"

// Runs the node program as a child process and judges it from outside: by its exit status, its
// captured output, its files on disk and its answers over JSON-RPC. A fixture owns the simulated
// L1 and a temporary directory and builds the command line; a process wrapper spawns the program,
// polls its output files and reaps it. A test usually spawns, waits for the logged RPC port, makes
// calls, then asks for a stop and checks the exit status. The command line is built from the
// fixture's current data directory, so a test that needs a second node changes that directory
// first.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvel_sim::testing::eventually;
using quorvel_sim::testing::SimProcess;

// A file that cannot be opened gives an empty string, so callers can poll a path before anything
// has been written there.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Today's log file name, "YYYY-MM-DD.log" in UTC.
std::string todays_log_name() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
  return name;
}

// One run of quorvel-node, its standard output and error kept in files.
class NodeProcess {
 public:
  // The increment in the first initializer names both files, so the first run writes out-1 and
  // err-1. This relies on `out_` being declared before `err_`, since members are initialized in
  // declaration order.
  NodeProcess(const fs::path& dir, std::vector<std::string> args, std::map<std::string, std::string> env = {})
      : out_(dir / ("out-" + std::to_string(++runs_))), err_(dir / ("err-" + std::to_string(runs_))) {
    args.insert(args.begin(), quorvel_build_paths::node_program);
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not be changed or resized until
    // the spawn call has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      // An inherited variable that `env` also names is dropped here, so the child sees one entry
      // for it, the one appended below.
      if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, not pipes: the child can't block on a full pipe, and the tests can
    // read the text while it runs and after it has ended.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does no PATH search and reports failure through its return value. With `pid_` at
    // -1 the destructor has nothing to kill.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;
  // A test that fails early leaves its node running. Killing and then reaping it here, at the end
  // of the test body, means it is gone before the fixture removes the directory it writes to.
  ~NodeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  bool wait_for_output(std::string_view text) const {
    // The whole file is read again at each check, so text written since the last one is found.
    return eventually([&] { return out().find(text) != std::string::npos || exited_; });
  }
  void signal(int sig) const { ::kill(pid_, sig); }

  // The exit status once the process has ended by itself (-1 for a signal), waiting up to 60 s.
  std::optional<int> wait_exit() {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so only the child's own pid
    // counts as ended. An empty result therefore means it outlived the wait.
    const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return std::nullopt;
    // Once reaped, the pid may be given to another process; clearing it keeps the destructor from
    // killing that one.
    pid_ = -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The port of the "RPC server listening at" line, once it is there.
  std::optional<int> rpc_port() const {
    constexpr std::string_view kLine = "RPC server listening at `";
    if (!wait_for_output(kLine)) return std::nullopt;
    const std::string text = out();
    const auto start = text.find(kLine);
    const auto end = text.find('`', start + kLine.size());
    const std::string addr = text.substr(start + kLine.size(), end - start - kLine.size());
    return std::stoi(addr.substr(addr.rfind(':') + 1));
  }

 private:
  // Shared by all instances, so several runs in one directory keep separate output files.
  static inline int runs_ = 0;
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class NodeProgram : public ::testing::Test {
 protected:
  NodeProgram() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/quorvel-node-program-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    datadir_ = dir_ / "data";
  }
  ~NodeProgram() override { fs::remove_all(dir_); }

  // The node's command line against the simulator, with `extra` options after it.
  std::vector<std::string> args(std::vector<std::string> extra = {}, std::string rpc_addr = "127.0.0.1:0") const {
    // `--headless` must stay first, because `window_args` removes the first element to get the
    // window mode command line. Port 0 lets the system choose, so nodes running side by side don't
    // collide.
    std::vector<std::string> out = {"--headless", "--network", "regtest", "--datadir", datadir_.string(),
                                    "--net-addr", "127.0.0.1:0", "--rpc-addr", rpc_addr,
                                    "--mainchain-grpc-url", sim_.url("grpc"), "--l1-rpc-url", sim_.url("l1_rpc"),
                                    "--log-level-file", "info"};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  nlohmann::json call(int port, const std::string& method) const {
    const nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
    return nlohmann::json::parse(
        quorvel_sim::testing::http_request("http://127.0.0.1:" + std::to_string(port), request.dump(), true).body);
  }

  // The version directory is a literal and has to match the one the program writes. The date is
  // taken at the time of the call.
  fs::path log_file() const { return datadir_ / "logs" / "v0.18.6" / todays_log_name(); }

  // Declared first, so the simulator is running before any test asks it for its URLs.
  SimProcess sim_{{"--network", "regtest"}};
  fs::path dir_;
  fs::path datadir_;
};

// Where each text first stands in `text`, or npos.
std::vector<std::size_t> positions(const std::string& text, const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (const auto& line : lines) out.push_back(text.find(line));
  return out;
}

TEST_F(NodeProgram, StartsStopsOnEachRequestAndRestartsOnItsDirectory) {
  struct Stop {
    std::string how;
    std::string line;
  };
  const std::vector<Stop> stops = {
      {"SIGINT", "Shutting down due to process interruption"},
      {"SIGTERM", "Shutting down due to process interruption"},
      {"stop", "Shutting down at an RPC stop request"},
  };
  // All three runs use the same data directory, so the second and third also show that the node
  // opens what the previous one left behind.
  for (std::size_t run = 0; run < stops.size(); ++run) {
    SCOPED_TRACE(stops[run].how);
    NodeProcess node(dir_, args());
    const std::optional<int> port = node.rpc_port();
    ASSERT_TRUE(port) << node.out() << node.err();
    EXPECT_EQ(call(*port, "getblockcount").at("result"), 0);

    const std::string out = node.out();
    const auto at = positions(out, {"msg=Loaded config", "Connecting to mainchain at", "Running in headless mode",
                                    "starting RPC server at", "RPC server listening at"});
    for (std::size_t i = 0; i < at.size(); ++i) {
      // This has to be fatal: npos is the largest value, so a missing line would pass the order
      // check below as if it came last.
      ASSERT_NE(at[i], std::string::npos) << i << "\n" << out;
      // Only the first three lines are checked as a chain: i = 1 compares 0 with 1, and i = 2
      // compares 1 with 2. Of the RPC server's lines, "starting" is only required to follow the
      // config line.
      if (i > 0 && i < 3) {
        EXPECT_LT(at[i - 1], at[i]) << out;
      }
    }
    EXPECT_LT(at[0], at[3]);

    if (stops[run].how == "SIGINT") {
      node.signal(SIGINT);
    } else if (stops[run].how == "SIGTERM") {
      node.signal(SIGTERM);
    } else {
      EXPECT_TRUE(call(*port, "stop").at("result").is_null());
    }
    // Death by the signal itself would give -1 and a timeout an empty result, so 0 shows that the
    // program handled the request and ended in order.
    EXPECT_EQ(node.wait_exit(), 0) << node.out() << node.err();
    EXPECT_NE(node.out().find(stops[run].line), std::string::npos);
    // The file output is flushed before the program ends.
    EXPECT_NE(read_file(log_file()).find(stops[run].line), std::string::npos);

    EXPECT_TRUE(fs::is_regular_file(datadir_ / "data.mdb" / "data.mdb"));
    const fs::path wallet = datadir_ / "wallet.mdb" / "data.mdb";
    ASSERT_TRUE(fs::is_regular_file(wallet));
    // The wallet file must have mode 0600 exactly; the mask leaves only the nine permission bits
    // to compare.
    EXPECT_EQ(fs::status(wallet).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(NodeProgram, RpcPortInUseEndsWithTheServersError) {
  NodeProcess first(dir_, args());
  const std::optional<int> port = first.rpc_port();
  ASSERT_TRUE(port) << first.out() << first.err();

  // The second node gets its own data directory, leaving the port as the only thing the two
  // contend for. It must be set before `args` is called, which reads it.
  datadir_ = dir_ / "second";
  NodeProcess second(dir_, args({}, "127.0.0.1:" + std::to_string(*port)));
  EXPECT_EQ(second.wait_exit(), 1) << second.out();
  // rfind with position 0 can only match at the very start, so this tests a prefix.
  EXPECT_EQ(second.err().rfind("Error: received error from RPC server: ", 0), 0u) << second.err();
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(NodeProgram, MissingMnemonicFileEndsAfterTheHeadlessLine) {
  NodeProcess node(dir_, args({"--mnemonic-seed-phrase-path", (dir_ / "absent.txt").string()}));
  EXPECT_EQ(node.wait_exit(), 1);
  EXPECT_NE(node.out().find("Running in headless mode"), std::string::npos) << node.out();
  // The missing file must stop the start-up before the RPC server is reached.
  EXPECT_EQ(node.out().find("starting RPC server at"), std::string::npos);
  EXPECT_EQ(node.err().rfind("Error: io error", 0), 0u) << node.err();
}

TEST_F(NodeProgram, RefusedBeforeAnythingStarts) {
  struct Case {
    std::string rpc_addr;
    std::map<std::string, std::string> env;
    std::string stderr_start;
  };
  const std::vector<Case> cases = {
      // A lone listener off loopback would serve the wallet to the network.
      {"0.0.0.0:0", {}, "Error: refusing to serve the wallet and administration methods on 0.0.0.0:0"},
      {"127.0.0.1:0", {{"QUORVEL_LOG", "halvern=loud"}}, "Error: invalid log directive `halvern=loud`"},
  };
  // The cases share one data directory, so the check that no database exists also depends on the
  // earlier case having left none.
  for (const Case& c : cases) {
    NodeProcess node(dir_, args({}, c.rpc_addr), c.env);
    EXPECT_EQ(node.wait_exit(), 1);
    EXPECT_EQ(node.err().rfind(c.stderr_start, 0), 0u) << node.err();
    EXPECT_EQ(node.out(), "") << "nothing is logged";
    EXPECT_FALSE(fs::exists(datadir_ / "data.mdb"));
  }
}

// Window mode runs under Xvfb (its own CTest entry): the window opens, and the program ends as
// the window does.
class NodeWindow : public NodeProgram {
 protected:
  // The command line without --headless; the console at TRACE, which window mode takes one
  // step quieter, so that the INFO lines show.
  std::vector<std::string> window_args(std::string rpc_addr = "127.0.0.1:0") const {
    std::vector<std::string> out = args({"--log-level", "trace"}, std::move(rpc_addr));
    out.erase(out.begin());
    return out;
  }
};

TEST_F(NodeWindow, AnRpcPortInUseIsLoggedTheWindowRunsOnAndSigtermEndsIt) {
  NodeProcess first(dir_, args());
  const std::optional<int> port = first.rpc_port();
  ASSERT_TRUE(port) << first.out() << first.err();

  datadir_ = dir_ / "second";
  NodeProcess node(dir_, window_args("127.0.0.1:" + std::to_string(*port)));
  ASSERT_TRUE(node.wait_for_output("received error from RPC server: ")) << node.out() << node.err();
  const std::string out = node.out();
  const std::size_t line = out.find("received error from RPC server: ");
  // Searches backwards from the message, so the level has to stand before it in the output.
  EXPECT_NE(out.rfind("ERROR", line), std::string::npos) << out;
  EXPECT_EQ(out.find("Running in headless mode"), std::string::npos);
  // The settings file is written on closing only by a window that has drawn.
  ASSERT_TRUE(node.wait_for_output("Window shown: OpenGL ")) << node.out() << node.err();
  // Sent only after the window has been shown, since the settings file checked below depends on
  // that.
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait_exit(), 0) << node.out() << node.err();
  EXPECT_NE(node.out().find("Shutting down due to process interruption"), std::string::npos);
  EXPECT_TRUE(fs::exists(datadir_ / "imgui.ini"));
  // The first node has kept the port throughout and must still stop normally.
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(NodeWindow, TheRpcStopClosesTheWindow) {
  NodeProcess node(dir_, window_args());
  const std::optional<int> port = node.rpc_port();
  ASSERT_TRUE(port) << node.out() << node.err();
  // The answer to `stop` must arrive in full before the window's closing ends the process.
  EXPECT_TRUE(call(*port, "stop").at("result").is_null());
  EXPECT_EQ(node.wait_exit(), 0) << node.out() << node.err();
}

TEST_F(NodeWindow, WithoutADisplayTheToolkitsErrorEndsIt) {
  // The entry replaces any DISPLAY inherited from the test run, so the result doesn't depend on
  // the display the test itself was started under.
  NodeProcess node(dir_, window_args(), {{"DISPLAY", ""}});
  EXPECT_EQ(node.wait_exit(), 1) << node.out();
  EXPECT_EQ(node.err().rfind("Error: failed to run imgui app: ", 0), 0u) << node.err();
}

}  // namespace
