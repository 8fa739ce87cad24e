/*
 * Passes events on to outputs: the dispatcher's `enabled` applies the common filter, and its
 * `write` then asks each output in turn. The two sinks format a line before taking their mutex, so
 * threads wait for each other only while it is written or stored.
 */
#include "platform/log/outputs.hpp"

#include <unistd.h>

#include <cstdio>

namespace platform::log {

Dispatcher::Dispatcher(Filter filter, std::vector<std::shared_ptr<Sink>> outputs)
    : filter_(std::move(filter)), outputs_(std::move(outputs)) {}

bool Dispatcher::enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }

void Dispatcher::write(const Event& event) {
  for (const auto& out : outputs_) {
    if (out->enabled(event.level, event.target)) out->write(event);
  }
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

StdoutSink::StdoutSink(bool color) : color_(color) {}

void StdoutSink::write(const Event& event) {
  std::string line = format_full(event, color_);
  line += '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Without this, a line could sit in the stdio buffer when output goes to a pipe or file.
  std::fflush(stdout);
}

void MemorySink::write(const Event& event) {
  std::string line = format_compact(event, true);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> MemorySink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace platform::log
