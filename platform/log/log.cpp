#include "platform/log/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform::log {
namespace {

class StderrSink : public Sink {
 public:
  bool enabled(Level level, std::string_view) const override { return level <= Level::Info; }
  void write(const Event& event) override {
    std::string line = format_compact(event);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::mutex mutex_;
};

std::shared_ptr<Sink> default_sink() {
  static auto sink = std::make_shared<StderrSink>();
  return sink;
}

std::shared_ptr<Sink>& installed() {
  static std::shared_ptr<Sink> sink = default_sink();
  return sink;
}

std::mutex& installed_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Sink> current() {
  std::lock_guard lock(installed_mutex());
  return installed();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

void set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(installed_mutex());
  installed() = sink ? std::move(sink) : default_sink();
}

bool enabled(Level level, std::string_view target) { return current()->enabled(level, target); }

void event(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields) {
  auto sink = current();
  if (!sink->enabled(level, target)) return;
  sink->write(Event{level, target, message, fields});
}

std::string format_compact(const Event& event) {
  std::string line = fmt::format("{} {}: {}", level_name(event.level), event.target, event.message);
  for (const auto& f : event.fields) fmt::format_to(std::back_inserter(line), " {}={}", f.key, f.value);
  return line;
}

}  // namespace platform::log
