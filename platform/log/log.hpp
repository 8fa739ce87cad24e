// Structured logging: events with a level, a target (the module path that logs), a message and
// key=value fields, handed to the installed sinks. Until a sink is installed, events at INFO or
// above go to standard error.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Field {
  template <class V>
  Field(std::string_view key, const V& value) : key(key), value(fmt::format("{}", value)) {}
  std::string key;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>& fields;
};

// Where events go. Implementations must be thread-safe.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Replaces the process-wide sink; nullptr restores the default standard-error sink.
void set_sink(std::shared_ptr<Sink> sink);

// Whether an event at `level` for `target` would be written (lets callers skip costly fields).
bool enabled(Level level, std::string_view target);

// Emits one event.
void event(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::vector<Field> f = {}) {
  event(Level::Error, target, message, std::move(f));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> f = {}) {
  event(Level::Warn, target, message, std::move(f));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> f = {}) {
  event(Level::Info, target, message, std::move(f));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> f = {}) {
  event(Level::Debug, target, message, std::move(f));
}
inline void trace(std::string_view target, std::string_view message, std::vector<Field> f = {}) {
  event(Level::Trace, target, message, std::move(f));
}

// "LEVEL target: message key=value key=value", the compact one-line form.
std::string format_compact(const Event& event);

}  // namespace platform::log
