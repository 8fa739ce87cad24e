// Structured logging: events with a level, a target (the module path that logs, such as
// `halvern::net::peer`), a message, key=value fields and the spans they lie in, handed to the
// installed sink. Until a sink is installed, events at INFO or above go to standard error (unless
// `set_default_output` turned that off).
//
// Outside data belongs in fields, never in the message: field values are escaped when written.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

// From the least verbose to the most.
enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Field {
  template <class V>
  Field(std::string_view key, const V& value) : key(key), value(fmt::format("{}", value)) {}
  std::string key;
  std::string value;
};

// A named stretch of work that events can lie in (see Span).
struct SpanRecord {
  Level level;
  std::string target;
  std::string name;
  std::vector<Field> fields;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>& fields;
  std::chrono::system_clock::time_point time{};
  std::string_view file{};  // relative to the source root
  std::uint32_t line = 0;
  // The enclosing spans, outermost first.
  std::span<const std::shared_ptr<const SpanRecord>> spans{};
};

// Where events go. Implementations must be thread-safe. `write` is handed only events that
// `enabled` accepted.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Replaces the process-wide sink; nullptr restores the default standard-error sink.
void set_sink(std::shared_ptr<Sink> sink);

// Installs `sink` as the process-wide sink when none is installed yet (the default standard-error
// sink does not count); otherwise throws `platform::Error` "a global default trace dispatcher has
// already been set" and keeps the installed one (a null `sink` is refused the same way).
void try_set_sink(std::shared_ptr<Sink> sink);

// Whether the default sink writes INFO and above to standard error (the start) or nothing, for a
// program whose standard error must carry only its own report.
void set_default_output(bool enabled);

// Whether an event at `level` for `target` would be written (lets callers skip costly fields).
bool enabled(Level level, std::string_view target);

// Emits one event, stamped with the current time, the caller's source line and this thread's
// entered spans.
void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {},
           std::source_location where = std::source_location::current());

inline void error(std::string_view target, std::string_view message, std::vector<Field> f = {},
                  std::source_location where = std::source_location::current()) {
  event(Level::Error, target, message, std::move(f), where);
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> f = {},
                 std::source_location where = std::source_location::current()) {
  event(Level::Warn, target, message, std::move(f), where);
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> f = {},
                 std::source_location where = std::source_location::current()) {
  event(Level::Info, target, message, std::move(f), where);
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> f = {},
                  std::source_location where = std::source_location::current()) {
  event(Level::Debug, target, message, std::move(f), where);
}
inline void trace(std::string_view target, std::string_view message, std::vector<Field> f = {},
                  std::source_location where = std::source_location::current()) {
  event(Level::Trace, target, message, std::move(f), where);
}

// A span: events emitted on a thread while the span is entered there lie inside it. A span the
// installed sink does not enable at creation records nothing. Entering is per thread: in a
// coroutine, enter the span again after each co_await instead of holding the guard across it.
class Span {
 public:
  Span() = default;
  Span(Level level, std::string_view target, std::string_view name, std::vector<Field> fields = {});

  class Entered {
   public:
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();

   private:
    friend class Span;
    explicit Entered(bool pushed) : pushed_(pushed) {}
    bool pushed_;
  };

  // Enters the span on this thread until the guard ends (guards end in reverse order).
  [[nodiscard]] Entered enter() const;

 private:
  std::shared_ptr<const SpanRecord> record_;
};

// Field values with control characters escaped (\n, \r, \t, \xHH, \u{HHHH} for C1 codes), so an
// outside value cannot forge a line or send terminal commands.
std::string escape_value(std::string_view value);

// "2025-03-01T12:00:00.000000Z": UTC, RFC 3339 with microseconds.
std::string format_time(std::chrono::system_clock::time_point time);

// The full line (without its line break): time, level right-aligned in five, the spans with their
// fields, target, source file and line, message and fields. `color` adds terminal colour codes.
std::string format_full(const Event& event, bool color);

// The compact line (without its line break): time, level, span names, target, the line number when
// `with_line`, then the message, the event's fields and the spans' fields.
std::string format_compact(const Event& event, bool with_line = false);

}  // namespace platform::log
