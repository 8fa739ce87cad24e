// The node program's logging, decided once at start-up: one process-wide filter built from the
// configured level and QUORVEL_LOG, in front of standard output, the in-memory line buffer the
// window's console shows, and the daily log file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli/config.hpp"
#include "app/line_buffer.hpp"
#include "platform/log/daily_file.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::logging {

// The HTTP/2 frame reader's and writer's target: the JSON-RPC server's h2c connections.
inline constexpr std::string_view kHttp2Target = "platform::jsonrpc::h2";

using TargetLevel = std::pair<std::string, platform::log::Level>;

// The six default directives for the console level `level`, in order: the catch-all one step
// quieter, the HTTP/2 reader and writer two steps quieter, `halvern` and `halvern_app` at
// `level`, the enforcer channel's in-flight limiter two steps quieter (never past ERROR).
std::vector<TargetLevel> default_targets(platform::log::Level level);

// Each pair's directive text, in order: "target=level" in lower case, the bare level for an
// empty target.
std::vector<std::string> targets_directive_str(const std::vector<TargetLevel>& targets);

// The filter's text: the default directives joined by ",", then "," and QUORVEL_LOG's value
// when it is set. Throws platform::log::FilterError when that value is not UTF-8.
std::string filter_text(platform::log::Level level);

// The line buffer's limit.
inline constexpr std::size_t kLineBufferLimit = 4096;

// What the program keeps of its logging: the line buffer the window shows (its log output drops
// what it is given once every holder has released it), and the log-file writer's guard when a
// file is written, which `main` releases last.
struct Logging {
  std::optional<line_buffer::LineBuffer> line_buffer;
  std::optional<platform::log::WriterGuard> guard;
};

// Installs, for the whole process, the filter of `filter_text(config.log_level)` in front of
// standard output (full lines; colour exactly when it is a terminal), the line buffer (compact
// lines with line numbers) and, when `log_dir` is set, the daily file at `log_level_file`.
// Throws platform::log::FilterError (QUORVEL_LOG) or platform::log::FileError (the log file),
// with nothing installed; a second installation is a fatal stop ("setting default subscriber
// failed").
Logging install(const cli::Config& config);

}  // namespace quorvel_node::logging
