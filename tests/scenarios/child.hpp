// Programs started by the scenario tests: a long-running one whose output is read line by line
// while it runs, and a one-shot run with its input, output, error text and exit status. Every
// wait is bounded; a child dies with the test program (SIGKILL on the parent's death) and is
// killed and reaped when its object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel_scenarios {

// What a one-shot run gave. `status` is the exit status, or 128 plus the signal that ended it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs `argv` (the program first) with `input` on its standard input and waits for it to end,
// at most `limit`; past the limit it is killed and `timed_out` is set. `env` ("NAME=value")
// replaces or adds those variables of the test program's environment. Throws
// std::runtime_error when the program cannot be started.
Outcome run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, const std::string& input = "",
            const std::vector<std::string>& env = {});

// A running program whose standard output and error form one stream of lines, kept in memory and
// appended to a log file.
class Child {
 public:
  // Starts `argv`; throws std::runtime_error when it cannot be started.
  Child(const std::vector<std::string>& argv, const std::filesystem::path& log_file);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the program (and what it started) if it still runs and reaps it.
  ~Child();

  pid_t pid() const { return pid_; }

  // The first line from index `from` on that contains `needle`, waiting up to `limit` for it;
  // nothing when the time passes or the program closed its output first.
  std::optional<std::string> wait_line(std::string_view needle, std::chrono::milliseconds limit, size_t from = 0);
  // The lines read so far.
  std::vector<std::string> lines() const;
  size_t line_count() const;

  // Sends `signal` while the program runs.
  void signal(int signal);
  // The exit status (128 plus the signal for a killed program) once the program ended, waiting
  // up to `limit`; nothing while it still runs. Kept once known.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // SIGKILL, then waits for the end; the status.
  int kill();

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::ofstream log_;
  std::thread reader_;
};

}  // namespace quorvel_scenarios
