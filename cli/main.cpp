// quorvel-node-cli: parses one command line, makes at most one JSON-RPC exchange with a running
// node, prints the result and ends: 0 success (help and version included), 1 the command
// failed, 2 an argument error, 101 an abnormal end.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "platform/args/args.hpp"
#include "platform/async/task.hpp"
#include "platform/error/error.hpp"
#include "platform/log/log.hpp"

namespace {

void write_all(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

std::string read_stdin() { return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()}; }

int run(int argc, char** argv) {
  namespace cli = halvern_app_cli_lib;
  const std::string bin = platform::args::bin_name_of(argc > 0 ? argv[0] : "quorvel-node-cli");
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);

  std::optional<platform::async::Runtime> runtime;
  try {
    runtime.emplace(2, 2);
  } catch (const std::exception& e) {
    write_all(stderr, "Failed building the Runtime: " + platform::render_chain(e) + "\n");
    return 101;
  }

  auto parsed = cli::Cli::parse(bin, words);
  if (auto* outcome = std::get_if<platform::args::Outcome>(&parsed)) {
    write_all(outcome->to_stdout() ? stdout : stderr, outcome->text);
    return outcome->status;
  }

  std::string text;
  try {
    text = runtime->block_on(std::get<cli::Cli>(std::move(parsed)).run(runtime->handle(), read_stdin));
  } catch (const platform::async::JoinError& e) {
    if (e.kind() == platform::async::JoinError::Kind::Panic) {
      write_all(stderr, e.text() + "\n");
      return 101;
    }
    write_all(stderr, platform::render_report(e) + "\n");
    return 1;
  } catch (const std::exception& e) {
    write_all(stderr, platform::render_report(e) + "\n");
    return 1;
  }
  text += '\n';
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    write_all(stderr, std::string("failed printing to stdout: ") + std::strerror(errno) + "\n");
    return 101;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output is reported as a failed print, not a silent end by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard error carries the program's own report alone; `-v` installs its own output.
  platform::log::set_default_output(false);
  try {
    return run(argc, argv);
  } catch (const platform::Fatal& fatal) {
    write_all(stderr, fatal.message() + "\n");
    return 101;
  }
}
