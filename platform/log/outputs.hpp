// Sinks that write events somewhere, and the dispatcher that puts a filter in front of them.
#pragma once

#include "platform/log/filter.hpp"
#include "platform/log/log.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace platform::log {

// The process-wide filter first (an event it rejects reaches no output), then every output that
// accepts the event, in order.
class Dispatcher : public Sink {
 public:
  Dispatcher(Filter filter, std::vector<std::shared_ptr<Sink>> outputs);
  bool enabled(Level level, std::string_view target) const override;
  void write(const Event& event) override;

 private:
  Filter filter_;
  std::vector<std::shared_ptr<Sink>> outputs_;
};

// Whether standard output is a terminal (colour is used exactly then).
bool stdout_is_terminal();

// Standard output, full format.
class StdoutSink : public Sink {
 public:
  explicit StdoutSink(bool color);
  bool enabled(Level, std::string_view) const override { return true; }
  void write(const Event& event) override;

 private:
  bool color_;
  std::mutex mutex_;
};

// Keeps compact lines in memory (with line numbers), for events at `level` or less verbose.
class MemorySink : public Sink {
 public:
  explicit MemorySink(Level level = Level::Trace) : level_(level) {}
  bool enabled(Level level, std::string_view) const override { return level <= level_; }
  void write(const Event& event) override;
  std::vector<std::string> lines() const;

 private:
  Level level_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace platform::log
