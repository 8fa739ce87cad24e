// The client's top-level command line (`Cli`) and its run: the request context (verbose log
// output, a fresh request id, the HTTP JSON-RPC client) around one executed command.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command.hpp"
#include "platform/args/args.hpp"
#include "platform/async/runtime.hpp"

namespace halvern_app_cli_lib {

// The node's own default listener.
inline constexpr std::string_view kDefaultRpcUrl = "http://localhost:6088/";

struct Cli {
  std::string rpc_url{kDefaultRpcUrl};  // an absolute URL, normalised
  std::optional<std::uint64_t> timeout;  // seconds; none: 60
  bool verbose = false;
  Command command;

  // The top-level declaration: name, version, the three options, then the 49 subcommands.
  static platform::args::Command declaration();

  // Parses the words after the program name (`bin_name` is shown in usage texts). Help, version
  // and every error come back as the text to show with its status.
  static std::variant<Cli, platform::args::Outcome> parse(std::string_view bin_name,
                                                          const std::vector<std::string>& words);

  // Runs the command: installs the verbose log output when asked (failing first if one is
  // installed), makes the request id and the client (an unsupported URL scheme fails here), then
  // executes the command with blocking HTTP calls on `runtime`'s blocking pool. `read_stdin`
  // supplies a mnemonic given as "-".
  boost::asio::awaitable<std::string> run(platform::async::Handle runtime,
                                          std::function<std::string()> read_stdin = {}) &&;
};

// Installs the verbose log output as the process-wide sink: every event of every level on
// standard output, coloured exactly when it is a terminal. Throws platform::Error "a global
// default trace dispatcher has already been set" when a sink is installed.
void set_tracing_subscriber();

}  // namespace halvern_app_cli_lib
