/*
 * Runs a node and its command-line client as child processes for the scenario tests. A launch
 * starts the node on ports the system picks, and the readiness wait reads the RPC address from the
 * node's output. Client calls pass that address on, so they need a successful wait after each
 * launch, which clears the old one. Failures to get ready and failed checked client calls are
 * reported as test failures, with the output that explains them.
 */
#include "tests/scenarios/node.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "tests/support/build_paths.hpp"

namespace quorvel_scenarios {

namespace {

// The first "<IPv4>:<port>" after `marker` in `line`.
std::optional<std::string> address_after(const std::string& line, std::string_view marker) {
  const size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t begin = line.find_first_of("0123456789", at + marker.size());
  if (begin == std::string::npos) return std::nullopt;
  const size_t end = line.find_first_not_of("0123456789.:", begin);
  const std::string address = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return std::nullopt;
  return address;
}

std::string tail(const std::vector<std::string>& lines, size_t n) {
  std::ostringstream out;
  // With 50 lines and n = 30 this starts at index 20; with fewer than n it prints them all.
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) out << "  | " << lines[i] << "\n";
  return out.str();
}

// Both texts must match what the node prints, since they serve to find the line and then to parse
// the address behind them.
constexpr std::string_view kRpcListening = "RPC server listening at";
constexpr std::string_view kP2pListening = "listening for connections on";

}  // namespace

std::string node_program() { return quorvel_build_paths::node_program; }
std::string cli_program() { return quorvel_build_paths::node_cli_program; }

// Strips the end only, so "abc \r\n" becomes "abc" while leading blanks stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

Node::Node(std::string name, std::filesystem::path datadir, L1Urls l1, std::vector<std::string> args)
    : name_(std::move(name)), datadir_(std::move(datadir)), l1_(std::move(l1)), args_(std::move(args)) {}

// Beside the data directory, not in it: "/tmp/w/data" and the name "a" give "/tmp/w/a.out". The
// log is opened for appending, so the output of all starts collects there.
std::filesystem::path Node::output_file() const { return datadir_.parent_path() / (name_ + ".out"); }

bool Node::start(std::chrono::milliseconds limit) {
  launch();
  return wait_ready(limit);
}

void Node::launch() {
  if (running()) kill();
  // Port 0 lets the system choose a free port, so several nodes can run at once; the real one is
  // known only from the output.
  std::vector<std::string> argv = {node_program(),
                                   "--headless",
                                   "--network",
                                   "regtest",
                                   "--datadir",
                                   datadir_.string(),
                                   "--rpc-addr",
                                   "127.0.0.1:0",
                                   "--net-addr",
                                   "127.0.0.1:0",
                                   "--mainchain-grpc-url",
                                   l1_.grpc,
                                   "--l1-rpc-url",
                                   l1_.l1_rpc};
  argv.insert(argv.end(), args_.begin(), args_.end());
  // Destroying the old child first joins its reader and closes the log before the new child opens
  // the same file. Assigning alone would start the new program while the old object still lived.
  child_.reset();
  rpc_url_.clear();
  child_ = std::make_unique<Child>(argv, output_file());
  exited_ = false;
}

bool Node::wait_ready(std::chrono::milliseconds limit) {
  if (child_ == nullptr) return false;
  const std::optional<std::string> line = child_->wait_line(kRpcListening, limit);
  const std::optional<std::string> address = line ? address_after(*line, kRpcListening) : std::nullopt;
  // Reached when the time ran out, when the output closed early, or when the line held no address.
  if (!address) {
    // A zero limit only looks whether the program has ended, so the message can tell a crash from
    // a slow start.
    const std::optional<int> status = child_->wait_exit(0ms);
    exited_ = status.has_value();
    ADD_FAILURE() << name_ << ": no \"" << kRpcListening << "\" line"
                  << (status ? " (exited with status " + std::to_string(*status) + ")" : "") << "; last lines:\n"
                  << tail(child_->lines(), 30);
    return false;
  }
  rpc_url_ = "http://" + *address;
  return true;
}

// The child object is kept, so its lines stay readable until the next launch. Gives -1 if nothing
// was launched.
int Node::kill() {
  if (child_ == nullptr) return -1;
  exited_ = true;
  return child_->kill();
}

std::optional<int> Node::stop(std::chrono::milliseconds limit) {
  if (!running()) return std::nullopt;
  const Outcome outcome = cli({"stop"});
  // A failed request is recorded but doesn't end the call: the wait below still tells whether the
  // node went down.
  EXPECT_EQ(outcome.status, 0) << name_ << ": stop: " << outcome.err;
  const std::optional<int> status = child_->wait_exit(limit);
  exited_ = status.has_value();
  return status;
}

std::optional<int> Node::interrupt(std::chrono::milliseconds limit) {
  if (!running()) return std::nullopt;
  // Goes straight to the process, so unlike a stop through the client it needs no RPC address.
  child_->signal(SIGINT);
  const std::optional<int> status = child_->wait_exit(limit);
  exited_ = status.has_value();
  return status;
}

std::optional<std::string> Node::p2p_addr(std::chrono::milliseconds limit) {
  if (child_ == nullptr) return std::nullopt;
  // Searches from the first line on, so it also finds an address printed long before the call.
  const std::optional<std::string> line = child_->wait_line(kP2pListening, limit);
  return line ? address_after(*line, kP2pListening) : std::nullopt;
}

std::vector<std::string> Node::lines() const { return child_ ? child_->lines() : std::vector<std::string>{}; }

std::vector<std::string> Node::lines_with(std::string_view needle, size_t from) const {
  std::vector<std::string> found;
  // Works on a copy taken at this moment; lines that arrive later are not seen.
  const std::vector<std::string> all = lines();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].find(needle) != std::string::npos) found.push_back(all[i]);
  return found;
}

std::optional<std::string> Node::wait_line(std::string_view needle, std::chrono::milliseconds limit, size_t from) {
  return child_ ? child_->wait_line(needle, limit, from) : std::nullopt;
}

Outcome Node::cli(const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit) const {
  std::vector<std::string> argv = {cli_program(), "--rpc-url", rpc_url_};
  argv.insert(argv.end(), args.begin(), args.end());
  // In a sanitized build the leak check at the client's exit costs most of each call's time;
  // the client's own tests keep it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept and ours goes last, where it wins: "abort_on_error=1" becomes
  // "abort_on_error=1:detect_leaks=0".
  const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
  return run(argv, limit, input, {"ASAN_OPTIONS=" + options});
}

std::optional<std::string> Node::cli_ok(const std::vector<std::string>& args, const std::string& input,
                                        std::chrono::milliseconds limit) const {
  const Outcome outcome = cli(args, input, limit);
  // Status 0 alone isn't enough: a run also times out when the client ended well but something it
  // started still held its output open.
  if (outcome.status == 0 && !outcome.timed_out) return trimmed(outcome.out);
  std::string command;
  for (const std::string& a : args) command += " " + a;
  ADD_FAILURE() << name_ << ":" << command << ": status " << outcome.status << (outcome.timed_out ? " (timed out)" : "")
                << "\n"
                << outcome.err;
  return std::nullopt;
}

}  // namespace quorvel_scenarios
