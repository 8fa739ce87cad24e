#include "tests/support/child_process.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string_view>

extern char** environ;

namespace quorvel_sim::testing {

pid_t spawn_child(const std::vector<std::string>& argv, ChildStreams streams, const std::vector<std::string>& env,
                  bool own_group) {
  // Everything the child needs is built before the fork: the child of a threaded program may only
  // call what is safe in a signal handler until it executes.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& o) { return o.starts_with(name); });
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) {
    // The group is made on both sides of the fork: a kill of the group sent before the child ran
    // its own setpgid would find no such group, and the wait after it would never end. (Once the
    // child has executed, this call fails harmlessly: the group exists by then.)
    if (pid > 0 && own_group) ::setpgid(pid, pid);
    return pid;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above: then no signal would ever come.
  if (::getppid() != parent) ::_exit(127);
  if (own_group) ::setpgid(0, 0);
  if (streams.in >= 0) ::dup2(streams.in, STDIN_FILENO);
  if (streams.out >= 0) ::dup2(streams.out, STDOUT_FILENO);
  if (streams.err >= 0) ::dup2(streams.err, STDERR_FILENO);
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

}  // namespace quorvel_sim::testing
