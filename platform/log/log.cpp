/*
 * Sends log events to one process-wide sink and formats them as text. `event` loads the installed
 * sink, asks whether it wants the event, and hands it over with the time, the source position and
 * the spans entered on the calling thread. Until another sink is installed, a standard error sink
 * takes events up to info. Spans live on a per-thread stack that `Span::enter` pushes to and
 * `Entered` pops from; the formatters print them outermost first.
 */
#include "platform/log/log.hpp"

#include "platform/error/error.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform::log {
namespace {

class StderrSink : public Sink {
 public:
  bool enabled(Level level, std::string_view) const override {
    // Relaxed order is enough, as the flag guards no other data.
    return on_.load(std::memory_order_relaxed) && level <= Level::Info;
  }
  void turn(bool on) { on_.store(on, std::memory_order_relaxed); }
  void write(const Event& event) override {
    std::string line = format_compact(event);
    line += '\n';
    // The line is built before the lock is taken and written in one call with its line break, so
    // lines from several threads do not mix.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::atomic<bool> on_{true};
  std::mutex mutex_;
};

// One shared instance, so `set_default_output` acts on the very sink that `default_sink` hands
// out, even while another sink is installed.
const std::shared_ptr<StderrSink>& stderr_sink() {
  static const auto sink = std::make_shared<StderrSink>();
  return sink;
}

std::shared_ptr<Sink> default_sink() { return stderr_sink(); }

std::atomic<std::shared_ptr<Sink>>& installed() {
  static std::atomic<std::shared_ptr<Sink>> sink{default_sink()};
  return sink;
}

// The entered spans of this thread, outermost first.
std::vector<std::shared_ptr<const SpanRecord>>& span_stack() {
  thread_local std::vector<std::shared_ptr<const SpanRecord>> stack;
  return stack;
}

constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

// `leading_blank` concerns the first field; later ones always get a blank. Fields a=1 and b=2 give
// "a=1 b=2" with false and " a=1 b=2" with true.
void append_fields(std::string& out, const std::vector<Field>& fields, bool leading_blank) {
  for (const auto& f : fields) {
    if (leading_blank) out += ' ';
    leading_blank = true;
    out += f.key;
    out += '=';
    out += escape_value(f.value);
  }
}

void append_head(std::string& out, const Event& event, bool color) {
  out += format_time(event.time);
  out += ' ';
  if (color) out += level_color(event.level);
  // Right-aligned to five characters, so "WARN" gets an extra blank before it and the text after
  // it lines up with "ERROR".
  fmt::format_to(std::back_inserter(out), "{:>5}", level_name(event.level));
  if (color) out += kReset;
  out += ' ';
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

void set_sink(std::shared_ptr<Sink> sink) { installed().store(sink ? std::move(sink) : default_sink()); }

// The exchange succeeds while the default sink is still the installed one, so of several racing
// callers one wins and the others throw. A null sink throws as well.
void try_set_sink(std::shared_ptr<Sink> sink) {
  auto expected = default_sink();
  if (!sink || !installed().compare_exchange_strong(expected, std::move(sink))) {
    throw platform::Error("a global default trace dispatcher has already been set");
  }
}

void set_default_output(bool enabled) { stderr_sink()->turn(enabled); }

bool enabled(Level level, std::string_view target) { return installed().load()->enabled(level, target); }

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
           std::source_location where) {
  // Loaded once, so the check and the write reach the same sink, and this reference keeps it alive
  // if another thread replaces it meanwhile.
  auto sink = installed().load();
  if (!sink->enabled(level, target)) return;
  sink->write(Event{level, target, message, fields, std::chrono::system_clock::now(),
                    where.file_name(), where.line(), span_stack()});
}

Span::Span(Level level, std::string_view target, std::string_view name, std::vector<Field> fields) {
  // Decided here once: a span that is not enabled keeps no record, and entering it later pushes
  // nothing, even if the sink has changed by then.
  if (!enabled(level, target)) return;
  record_ = std::make_shared<const SpanRecord>(
      SpanRecord{level, std::string(target), std::string(name), std::move(fields)});
}

Span::Entered Span::enter() const {
  if (!record_) return Entered(false);
  span_stack().push_back(record_);
  return Entered(true);
}

// Pops the innermost span, whichever it is, so `Entered` values must end on the thread that made
// them and in reverse order of entering.
Span::Entered::~Entered() {
  if (pushed_ && !span_stack().empty()) span_stack().pop_back();
}

// Rewrites control characters so that a field value stays on one line and cannot steer a terminal:
// a line break becomes `\n` in two characters, and byte 0x1b becomes `\x1b`.
std::string escape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F) in UTF-8.
      fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", static_cast<unsigned char>(value[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string format_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  // Never negative, because `seconds` was rounded down: one microsecond before 1970 gives second
  // -1 and 999999 microseconds.
  const auto micros = duration_cast<microseconds>(time - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

// A span "req" with id=7 gives, after time and level, "req{id=7}: halvern::net: lib/x.cpp:12: text
// a=1".
std::string format_full(const Event& event, bool color) {
  std::string out;
  append_head(out, event, color);
  for (const auto& span : event.spans) {
    if (color) out += "\x1b[1m";
    out += span->name;
    if (color) out += kReset;
    if (!span->fields.empty()) {
      out += '{';
      append_fields(out, span->fields, false);
      out += '}';
    }
    out += ':';
  }
  if (!event.spans.empty()) out += ' ';
  if (color) out += "\x1b[2m";
  fmt::format_to(std::back_inserter(out), "{}: {}:{}:", event.target, event.file, event.line);
  if (color) out += kReset;
  out += ' ';
  out += event.message;
  append_fields(out, event.fields, !event.message.empty());
  return out;
}

// Span names come first but their fields go to the end, after the event's own: "outer:inner:
// halvern: text k=v id=7 n=2" for outer with id=7 and inner with n=2.
std::string format_compact(const Event& event, bool with_line) {
  std::string out;
  append_head(out, event, false);
  for (const auto& span : event.spans) {
    out += span->name;
    out += ':';
  }
  if (!event.spans.empty()) out += ' ';
  out += event.target;
  out += ':';
  if (with_line) fmt::format_to(std::back_inserter(out), "{}:", event.line);
  out += ' ';
  out += event.message;
  // Tells whether something already follows the blank after the target, so an empty message does
  // not lead to two blanks in a row.
  bool blank = !event.message.empty();
  append_fields(out, event.fields, blank);
  blank = blank || !event.fields.empty();
  for (const auto& span : event.spans) {
    append_fields(out, span->fields, blank);
    blank = blank || !span->fields.empty();
  }
  return out;
}

}  // namespace platform::log
