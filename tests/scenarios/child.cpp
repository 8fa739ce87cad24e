/*
 * Starts programs as children with piped streams and gathers their output and exit status. A
 * one-shot run feeds the input, drains both output pipes under one deadline, then reaps the
 * program or kills its group. A long-running child instead has a reader thread that cuts the
 * output into lines and publishes them under a mutex, and a condition variable wakes whoever waits
 * for a line. A program can be reaped just once, so its status is kept after the first successful
 * wait.
 */
#include "tests/scenarios/child.hpp"
#include "platform/async/eventually.hpp"
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string_view>

namespace quorvel_scenarios {

namespace {

using Clock = std::chrono::steady_clock;

// A child that writes to a closed pipe must not end the test program.
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// A program ended by SIGKILL (9) gives 137, one that returned 3 gives 3.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
  // write end would hold back the end of file the readers wait for.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts `argv` with the three standard streams on the given descriptors, in a process group of
// its own so that a kill reaches whatever it started too.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err, const std::vector<std::string>& env = {}) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  const pid_t pid = quorvel_sim::testing::spawn_child(argv, {in, out, err}, env, /*own_group=*/true);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// The status of `pid` once it ended within `limit`.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
  int raw = 0;
  pid_t done = 0;
  // With WNOHANG, 0 means still running, so any other result ends the polling, including -1 for an
  // error, which the next check turns into nothing.
  if (!platform::async::testing::eventually([&] { return (done = ::waitpid(pid, &raw, WNOHANG)) != 0; }, limit))
    return std::nullopt;
  if (done != pid) return std::nullopt;
  return status_of(raw);
}

}  // namespace

Outcome run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, const std::string& input,
            const std::vector<std::string>& env) {
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  pid_t pid = -1;
  try {
    pid = spawn(argv, in.read, out.write, err.write, env);
  } catch (...) {
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) close_fd(*fd);
    throw;
  }
  // The child has its own copies by now. If this process kept the write ends, the reads below
  // would never see the end of the output.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  // Small inputs fit the pipe's buffer; a program that ends without reading gets EPIPE here.
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in.write, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Gives the program its end of input; one that reads to the end would otherwise wait on.
  close_fd(in.write);

  Outcome outcome;
  const auto deadline = Clock::now() + limit;
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    // Taken afresh on each pass, so steady output cannot stretch the limit: with 1000 ms and
    // output after 300, the next poll waits at most 700.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      outcome.timed_out = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only a hangup, and the read
      // then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // poll skips negative descriptors, so the finished stream stays quiet while the other is
        // drained.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close_fd(out.read);
  close_fd(err.read);
  // Closed streams don't prove the program ended, so it still has to be reaped.
  std::optional<int> status = outcome.timed_out ? std::nullopt : reap(pid, limit);
  if (!status) {
    outcome.timed_out = true;
    ::kill(-pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = status_of(raw);
  }
  outcome.status = *status;
  return outcome;
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& log_file)
    : log_(log_file, std::ios::app) {
  Pipe out = make_pipe();
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  try {
    // Output and error share one pipe, so their lines keep the order in which they were written.
    pid_ = spawn(argv, null, out.write, out.write);
  } catch (...) {
    ::close(null);
    close_fd(out.read);
    close_fd(out.write);
    throw;
  }
  ::close(null);
  close_fd(out.write);
  reader_ = std::thread([this, fd = out.read] { read_lines(fd); });
}

Child::~Child() {
  // Both kills come before the join: the reader stops only at end of file, which needs every
  // holder of the pipe's write end gone.
  kill();
  ::kill(-pid_, SIGKILL);  // what the program started and left behind
  reader_.join();
}

void Child::read_lines(int fd) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A read may stop inside a line: "ab\ncd" publishes "ab" and keeps "cd" for the next read.
    partial.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> complete;
    for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
      complete.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
    if (complete.empty()) continue;
    std::lock_guard lock(mutex_);
    for (std::string& line : complete) {
      log_ << line << '\n';
      lines_.push_back(std::move(line));
    }
    log_.flush();
    changed_.notify_all();
  }
  ::close(fd);
  // The unterminated last line and the closed flag are published under one lock, so a waiter can't
  // see the end without that line.
  std::lock_guard lock(mutex_);
  if (!partial.empty()) {
    log_ << partial << '\n';
    lines_.push_back(std::move(partial));
  }
  log_.flush();
  closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> Child::wait_line(std::string_view needle, std::chrono::milliseconds limit, size_t from) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + limit;
  // The index survives each wakeup, so only new lines are searched, and they are searched before
  // the closed flag is looked at.
  for (size_t i = from;;) {
    for (; i < lines_.size(); ++i)
      if (lines_[i].find(needle) != std::string::npos) return lines_[i];
    if (closed_) return std::nullopt;
    // Lines that came in just as the time ran out still get one more search.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && i == lines_.size()) return std::nullopt;
  }
}

std::vector<std::string> Child::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t Child::line_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void Child::signal(int signal) {
  // Once reaped, the number may belong to another process. Only the program itself is signalled,
  // not its group.
  if (!status_) ::kill(pid_, signal);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  if (!status_) status_ = reap(pid_, limit);
  return status_;
}

int Child::kill() {
  // A program that ended by itself but wasn't reaped yet keeps its own status here, as the signal
  // no longer changes it.
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = status_of(raw);
  }
  return *status_;
}

}  // namespace quorvel_scenarios
