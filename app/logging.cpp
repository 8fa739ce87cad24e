/*
 * Builds the filter text from the configured level and the environment, then installs one
 * dispatcher over the chosen outputs. Everything that can fail on bad settings, parsing the filter
 * and opening the log file, comes before the installation, so such an error leaves no sink
 * installed.
 */
#include "app/logging.hpp"

#include <algorithm>

#include "lib/types/proto/mainchain/client.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/outputs.hpp"

namespace quorvel_node::logging {
namespace {

using platform::log::Level;

// A quieter level has a smaller number, with Error as the floor: one step above Error, made
// quieter by two, would fall below it and is raised back to Error.
Level quieter(Level level, int steps) {
  return static_cast<Level>(std::max(static_cast<int>(Level::Error), static_cast<int>(level) - steps));
}

}  // namespace

std::vector<TargetLevel> default_targets(Level level) {
  return {
      {"", quieter(level, 1)},
      {std::string(kHttp2Target), quieter(level, 2)},
      {std::string(kHttp2Target), quieter(level, 2)},
      {"halvern", level},
      {"halvern_app", level},
      {std::string(halvern::types::proto::mainchain::kInFlightTarget), quieter(level, 2)},
  };
}

std::vector<std::string> targets_directive_str(const std::vector<TargetLevel>& targets) {
  std::vector<std::string> out;
  out.reserve(targets.size());
  for (const auto& [target, level] : targets) out.push_back(platform::log::Directive{target, level}.text());
  return out;
}

std::string filter_text(Level level) {
  std::string defaults;
  for (const std::string& directive : targets_directive_str(default_targets(level))) {
    // The comma goes before every directive but the first, so the list has none at either end.
    if (!defaults.empty()) defaults += ',';
    defaults += directive;
  }
  return platform::log::with_environment(defaults);
}

Logging install(const cli::Config& config) {
  const platform::log::Filter filter = platform::log::Filter::parse(filter_text(config.log_level));
  std::vector<std::shared_ptr<platform::log::Sink>> outputs;
  outputs.push_back(std::make_shared<platform::log::StdoutSink>(platform::log::stdout_is_terminal()));

  Logging logging;
  logging.line_buffer.emplace(kLineBufferLimit);
  // The sink's writer does not keep the buffer alive; the caller must hold on to the returned
  // `Logging`, or a copy of its buffer, for lines to be kept.
  outputs.push_back(std::make_shared<line_buffer::LineBufferSink>(line_buffer::LineBufferWriter(*logging.line_buffer)));
  if (config.log_dir) {
    auto [file, guard] = platform::log::DailyFileSink::open(*config.log_dir, config.log_level_file);
    outputs.push_back(std::move(file));
    logging.guard.emplace(std::move(guard));
  }
  try {
    platform::log::try_set_sink(std::make_shared<platform::log::Dispatcher>(filter, std::move(outputs)));
  } catch (const platform::Error&) {
    platform::fatal("setting default subscriber failed");
  }
  return logging;
}

}  // namespace quorvel_node::logging
