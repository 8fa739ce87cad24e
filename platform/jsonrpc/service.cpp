/*
 * Turns one request body into response text. The body is parsed first; malformed JSON and an empty
 * batch are answered at once, without touching the method table, while other bodies take the
 * single or the batch path. Both paths hand their entries to the same coroutine, which looks up
 * and runs the handler, then builds the reply and, for a redacted method, a second text for the
 * log. Batch entries run one after another, in request order. Parsed entries and the context are
 * passed by reference, so they must stay alive until the awaited work ends.
 */
#include "platform/jsonrpc/service.hpp"

#include "platform/jsonrpc/request.hpp"
#include "platform/log/log.hpp"

namespace platform::jsonrpc {

namespace asio = boost::asio;
namespace log = platform::log;

// One entry's response text (absent for a notification) and, when it differs, the text to log.
struct Service::Answer {
  std::optional<std::string> text;
  std::optional<std::string> logged;
  // Needs `text` to be set whenever `logged` is not, so callers check `text` before asking.
  const std::string& loggable() const { return logged ? *logged : *text; }
};

bool Service::tracing() const { return log::enabled(log::Level::Trace, kCallLoggerTarget); }

asio::awaitable<Service::Answer> Service::run_entry(const RequestEntry& entry, RequestContext& context) const {
  // The id is raw JSON spliced into the response unquoted, so a string id must still carry its
  // quotes. Without an id the answer says null, as for the bare 5 in a batch.
  std::string_view id = entry.id ? *entry.id : std::string_view("null");
  Answer answer;
  if (!entry.valid) {
    answer.text.emplace();
    append_error_response(*answer.text, id, ErrorObject::invalid_request());
    co_return answer;
  }
  const Handler* handler = methods_.find(entry.method);
  // Stays empty only if the handler threw, which is how the code after the try block recognises a
  // failure.
  std::optional<Reply> reply;
  if (!handler) {
    reply = Reply::error(ErrorObject::method_not_found());
  } else {
    std::string failure;
    try {
      // Both the call and the await sit inside the try, so a handler that throws before returning
      // its awaitable is caught like one that throws while running.
      auto op = (*handler)(Call{entry.method, entry.params, entry.is_notification(), &context});
      reply = co_await std::move(op);
    } catch (const platform::Fatal&) {
      throw;  // a broken invariant ends the connection's task, which reports it
    } catch (...) {
      failure = platform::current_exception_text();
    }
    if (!reply) {
      // The exception text goes to the log alone; the client sees a plain internal error. This
      // comes before the notification check, so a failing notification is logged too.
      auto entered = context.span.enter();
      log::error("platform::jsonrpc", "method handler failed", {{"method", entry.method}, {"error", failure}});
      reply = Reply::error(ErrorObject::internal_error());
    }
  }
  if (entry.is_notification()) co_return answer;
  answer.text.emplace();
  Redaction redaction = logger_.redact ? logger_.redact(entry.method) : Redaction{};
  if (reply->is_error()) {
    append_error_response(*answer.text, id, reply->error_object());
    // An error of a secret call can quote its params (invalid-params data) or its result.
    if (redaction.params || redaction.result) answer.logged = loggable_error(id, reply->error_object());
  } else {
    append_result_response(*answer.text, id, reply->result_json());
    if (redaction.result) answer.logged = loggable_response(*answer.text, id, true);
  }
  // The limit is inclusive: with 400, a text of 400 bytes passes and 401 is replaced. The
  // replacement quotes neither params nor result, so the separate log text is dropped and the
  // answer itself can be logged.
  if (answer.text->size() > max_response_size_) {
    answer.text->clear();
    append_error_response(*answer.text, id, ErrorObject::oversized_response(max_response_size_));
    answer.logged.reset();
  }
  co_return answer;
}

asio::awaitable<std::optional<std::string>> Service::process_single(const RequestEntry& entry,
                                                                    RequestContext& context) const {
  // Read once, so the request and response lines are either both considered or both skipped, even
  // if the log level changes while the handler runs.
  bool trace = tracing();
  log::Span span;
  if (trace) {
    // The entered guards live in this block and are gone before the co_await below, so the span is
    // not left entered while the coroutine is suspended.
    auto outer = context.span.enter();
    span = entry.is_notification()
               ? log::Span(log::Level::Trace, kCallLoggerTarget, "notification", {{"method", entry.method}})
               : log::Span(log::Level::Trace, kCallLoggerTarget, "method_call", {{"method", entry.method}});
    auto inner = span.enter();
    std::string text = loggable_request(entry, logger_);
    log::trace(kCallLoggerTarget,
               std::string(entry.is_notification() ? "notification request = " : "request = ") +
                   std::string(cut_text(text, logger_.max_length)));
  }
  Answer answer = co_await run_entry(entry, context);
  if (trace && answer.text) {
    auto outer = context.span.enter();
    auto inner = span.enter();
    log::trace(kCallLoggerTarget, "response = " + std::string(cut_text(answer.loggable(), logger_.max_length)));
  }
  co_return std::move(answer.text);
}

asio::awaitable<std::optional<std::string>> Service::process_batch(const std::vector<RequestEntry>& entries,
                                                                   RequestContext& context) const {
  bool trace = tracing();
  log::Span span;
  if (trace) {
    auto outer = context.span.enter();
    span = log::Span(log::Level::Trace, kCallLoggerTarget, "batch");
    auto inner = span.enter();
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) text += ',';
      text += loggable_request(entries[i], logger_);
    }
    text += ']';
    log::trace(kCallLoggerTarget, "batch request = " + std::string(cut_text(text, logger_.max_length)));
  }
  std::string out = "[";
  std::string logged = "[";
  bool any = false;
  for (const RequestEntry& entry : entries) {
    Answer answer = co_await run_entry(entry, context);
    // Skipping before the comma is written keeps separators right: a call, a notification and a
    // call give "[a,b]".
    if (!answer.text) continue;
    if (any) {
      out += ',';
      logged += ',';
    }
    any = true;
    out += *answer.text;
    if (trace) logged += answer.loggable();
  }
  if (!any) co_return std::nullopt;
  out += ']';
  logged += ']';
  if (out.size() > max_response_size_) {
    out.clear();
    append_error_response(out, "null", ErrorObject::oversized_response(max_response_size_));
    logged = out;
  }
  if (trace) {
    auto outer = context.span.enter();
    auto inner = span.enter();
    log::trace(kCallLoggerTarget, "batch response = " + std::string(cut_text(logged, logger_.max_length)));
  }
  co_return out;
}

asio::awaitable<std::optional<std::string>> Service::process(std::string_view body, RequestContext& context) const {
  ParsedBody parsed = parse_body(body);
  std::string out;
  switch (parsed.kind) {
    case ParsedBody::Kind::Malformed:
      append_error_response(out, "null", ErrorObject::parse_error());
      co_return out;
    case ParsedBody::Kind::EmptyBatch:
      append_error_response(out, "null", ErrorObject::invalid_request());
      co_return out;
    case ParsedBody::Kind::Single:
      // Relies on the parser supplying at least one entry for a single body; front() on an empty
      // vector is undefined.
      co_return co_await process_single(parsed.entries.front(), context);
    case ParsedBody::Kind::Batch:
      co_return co_await process_batch(parsed.entries, context);
  }
  co_return out;
}

}  // namespace platform::jsonrpc
