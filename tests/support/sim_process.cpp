/*
 * Runs the simulator as a child process and talks to it over HTTP. The constructor blocks until
 * the child prints its ports, and url and control build on them. pid_ records ownership: while
 * positive, the child still has to be reaped; wait_exit sets it to -1 once that is done, and the
 * destructor then leaves it alone.
 */
#include "tests/support/sim_process.hpp"

#include <fcntl.h>

#include "tests/support/build_paths.hpp"
#include "tests/support/child_process.hpp"

namespace quorvel_sim::testing {

pid_t spawn_sim_l1(std::vector<std::string> args, int out, int err) {
  // The program's path goes first, as argv[0].
  args.insert(args.begin(), quorvel_build_paths::sim_l1_program);
  return spawn_child(args, {.out = out, .err = err});
}

SimProcess::SimProcess(std::vector<std::string> args) {
  // Close-on-exec, so no other child started meanwhile holds the pipe open.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The parent's write end is closed right after this. If it stayed open, a child that ended early
  // would cause no end of file and the read below would hang.
  pid_ = spawn_sim_l1(std::move(args), out[1], STDERR_FILENO);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("cannot start ") + quorvel_build_paths::sim_l1_program);
  }
  // The first line names the ports; read it byte by byte so nothing else is consumed.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // A destructor does not run for an object whose constructor throws, so the child is killed and
  // reaped here.
  if (line.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error(std::string(quorvel_build_paths::sim_l1_program) + " ended without naming its ports");
  }
  ports_ = nlohmann::json::parse(line);
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string SimProcess::url(const char* service) const {
  return "http://127.0.0.1:" + std::to_string(ports_.at(service).get<int>());
}

nlohmann::json SimProcess::control(const std::string& method, const nlohmann::json& params) const {
  nlohmann::json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  nlohmann::json reply = nlohmann::json::parse(http_request(url("control"), call.dump(), true).body);
  if (reply.contains("error")) throw std::runtime_error(reply.dump());
  return reply.at("result");
}

std::optional<int> SimProcess::wait_exit() {
  int status = 0;
  // A successful waitpid also reaps the child, so its status can be fetched just once.
  if (!platform::async::testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                            std::chrono::seconds(10)))
    return std::nullopt;
  pid_ = -1;
  // -1 stands for death by a signal; a time-out gives nullopt instead.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvel_sim::testing
