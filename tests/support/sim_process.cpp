#include "tests/support/sim_process.hpp"

extern char** environ;

namespace quorvel_sim::testing {

pid_t spawn_sim_l1(std::vector<std::string> args, const posix_spawn_file_actions_t* actions) {
  args.insert(args.begin(), QUORVEL_SIM_L1_PROGRAM);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

SimProcess::SimProcess(std::vector<std::string> args) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_ = spawn_sim_l1(std::move(args), &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " QUORVEL_SIM_L1_PROGRAM);
  }
  // The first line names the ports; read it byte by byte so nothing else is consumed.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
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
  if (!platform::async::testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                            std::chrono::seconds(10)))
    return std::nullopt;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvel_sim::testing
