// One `quorvel-node` as an operator runs it in the scenario tests: headless, regtest, its own data
// directory, RPC and P2P on 127.0.0.1 with port 0, both ports read back from its log; driven only
// through `quorvel-node-cli`. It can be stopped, killed and started again on the same directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/scenarios/child.hpp"

namespace quorvel_scenarios {

using namespace std::chrono_literals;

// Where the simulated L1 serves what a node needs.
struct L1Urls {
  std::string grpc;
  std::string l1_rpc;
};

class Node {
 public:
  // A node named `name` (used in file names and failure reports) on `datadir`, with `args`
  // after the fixed options. Not started.
  Node(std::string name, std::filesystem::path datadir, L1Urls l1, std::vector<std::string> args = {});
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Starts the program and waits until its RPC server listens (at most `limit`); false, with
  // the reason recorded as a test failure, when it ends or stays silent.
  bool start(std::chrono::milliseconds limit = 60s);
  // Starts the program without waiting (a running one is killed first).
  void launch();
  // Waits until the launched program's RPC server listens, as `start` does.
  bool wait_ready(std::chrono::milliseconds limit = 60s);
  // SIGKILL; the status.
  int kill();
  // Asks the node to stop through the client; its exit status once it ended within `limit`.
  std::optional<int> stop(std::chrono::milliseconds limit = 20s);
  // Sends SIGINT, as Ctrl-C on a console does; the exit status once it ended within `limit`.
  std::optional<int> interrupt(std::chrono::milliseconds limit = 20s);
  bool running() const { return child_ != nullptr && !exited_; }
  // The process id of the current run.
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  const std::string& name() const { return name_; }
  const std::filesystem::path& datadir() const { return datadir_; }
  // "http://127.0.0.1:<port>" of the running node's RPC server.
  const std::string& rpc_url() const { return rpc_url_; }
  // "127.0.0.1:<port>" of the running node's P2P listener, read from its log.
  std::optional<std::string> p2p_addr(std::chrono::milliseconds limit = 30s);
  // The lines of the current run's output.
  std::vector<std::string> lines() const;
  // The current run's lines, from index `from`, that contain `needle`.
  std::vector<std::string> lines_with(std::string_view needle, size_t from = 0) const;
  // The first line of the current run from `from` on containing `needle`, waiting up to `limit`.
  std::optional<std::string> wait_line(std::string_view needle, std::chrono::milliseconds limit, size_t from = 0);
  // The path of the file that collects the output of every run.
  std::filesystem::path output_file() const;

  // Runs `quorvel-node-cli --rpc-url <this node> args...` with `input` on its standard input.
  Outcome cli(const std::vector<std::string>& args, const std::string& input = "",
              std::chrono::milliseconds limit = 90s) const;
  // The same, expecting status 0: its standard output without the final line break. A failure
  // is recorded, naming the command and its error text, and gives nothing.
  std::optional<std::string> cli_ok(const std::vector<std::string>& args, const std::string& input = "",
                                    std::chrono::milliseconds limit = 90s) const;

 private:
  std::string name_;
  std::filesystem::path datadir_;
  L1Urls l1_;
  std::vector<std::string> args_;
  std::unique_ptr<Child> child_;
  bool exited_ = false;
  std::string rpc_url_;
};

// The program paths the build gives.
std::string node_program();
std::string cli_program();

// `text` without trailing blanks and line breaks.
std::string trimmed(std::string text);

}  // namespace quorvel_scenarios
