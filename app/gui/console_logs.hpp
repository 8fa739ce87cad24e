// The "Console / Logs" tab: the node's recent log lines (the in-memory line buffer) above a
// command line that takes the client's commands. A submitted line is split like a POSIX shell
// would, parsed with the client's grammar and sent as one JSON-RPC request to the node's own
// private RPC listener; the echo and the client's output go into the same line buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/draw_cache.hpp"
#include "app/line_buffer.hpp"
#include "platform/async/promise.hpp"

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui::console_logs {

inline constexpr const char* kLogTarget = "quorvel_node::gui::console_logs";
// The longest command line, in bytes.
inline constexpr std::size_t kCommandLineMax = 1 << 20;

class ConsoleLogs {
 public:
  // `rpc_url`: the node's own (private) listener. `timeout_seconds`: the request time-out, none
  // for the client's 60 seconds.
  ConsoleLogs(line_buffer::LineBuffer buffer, std::string rpc_url,
              std::optional<std::uint64_t> timeout_seconds = std::nullopt);
  ~ConsoleLogs();
  ConsoleLogs(const ConsoleLogs&) = delete;
  ConsoleLogs& operator=(const ConsoleLogs&) = delete;

  // Draws the tab; `app` null: the command line is disabled.
  void show(const app::App* app);
  // The RPC server's error, shown in red above the command line from now on.
  void set_server_error(std::exception_ptr error);
  // Whether a command is running.
  bool running() const { return command_.has_value(); }

  // Submits the command line's text (what Enter does).
  void console_command(const app::App& app);

 private:
  void poll();
  void clear_command_line();
  line_buffer::LineBuffer buffer_;
  std::string rpc_url_;
  std::optional<std::uint64_t> timeout_seconds_;
  // The command line: a fixed buffer, so that the toolkit edits it in place and a secret typed
  // into it can be wiped.
  std::unique_ptr<char[]> command_input_;
  std::optional<platform::async::Promise<void>> command_;
  std::optional<std::string> server_error_;
  // Where each line of the log starts, as of the buffer's version `lines_version_`: read again
  // only when the buffer changed, so a frame never scans the whole log.
  std::vector<std::size_t> line_starts_;
  std::optional<std::uint64_t> lines_version_;
  // The lines in view, each cut at the area's right edge.
  std::string shown_lines_;
  draw_cache::DrawCache log_cache_;
};

}  // namespace quorvel_node::gui::console_logs
