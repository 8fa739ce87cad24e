// The simulated L1 started as a separate process, as integration tests and local runs use it:
// started with a command line, its ports read from the first line it prints, driven over its
// control JSON-RPC, killed and reaped when the object goes. Compiled once in the simulator's
// support library (which knows the simulator program's path): JSON parsing and writing are
// costly to compile under the sanitizers, and a test program that includes this header then
// compiles none of it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/http_client.hpp"
#include "platform/async/eventually.hpp"

namespace quorvel_sim::testing {

// Starts the simulator program with the command-line arguments `args`, its standard output on
// `out` and its standard error on `err`. The simulator gets SIGKILL when the thread that started
// it ends, so a test program that crashes leaves no simulator behind holding its output open
// (ctest would wait for its time-out). Returns the process id, or -1 when it cannot start.
pid_t spawn_sim_l1(std::vector<std::string> args, int out, int err);

class SimProcess {
 public:
  // Starts the simulator and reads its ports. Throws std::runtime_error when it cannot start.
  explicit SimProcess(std::vector<std::string> args = {});
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  // Kills the process (if it has not ended) and reaps it.
  ~SimProcess();

  // "http://127.0.0.1:<port>" of "grpc", "l1_rpc", "esplora" or "control".
  std::string url(const char* service) const;

  // The result of the control method; throws std::runtime_error with the reply for an error.
  nlohmann::json control(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) const;

  // The exit status once the process has ended by itself, waiting up to 10 seconds.
  std::optional<int> wait_exit();

 private:
  pid_t pid_ = -1;
  nlohmann::json ports_;
};

}  // namespace quorvel_sim::testing
