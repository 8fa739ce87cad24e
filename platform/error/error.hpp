// Errors of the whole system.
//
// Every error enumeration is one exception class deriving from `platform::Error`: a
// `std::exception` whose display text is fixed when it is built. A lower error becomes the
// cause of a higher one with `std::throw_with_nested`; `render_chain` walks those causes.
//
// A broken internal invariant is not an error but a `Fatal` (see `fatal`): it does not derive
// from `std::exception`, so no generic handler swallows it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace platform {

class Error : public std::exception {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

  // A transparent error shows its inner error's text in place of its own, and its chain
  // continues with the inner error's cause. Callers can still catch the outer type.
  bool transparent() const noexcept { return transparent_; }

 protected:
  // For subclasses building a transparent variant: `inner_text` is the inner error's text.
  struct Transparent {};
  Error(Transparent, std::string inner_text) : text_(std::move(inner_text)), transparent_(true) {}

 private:
  std::string text_;
  bool transparent_ = false;
};

// The display text of `error` followed by ": " and the text of each nested cause in turn.
std::string render_chain(const std::exception& error);
// As above for a stored exception; a non-standard exception renders as "unknown error".
std::string render_chain(std::exception_ptr error);

// The report form of an error and its causes, as a program prints it on standard error:
// "Error: " and the error's text; when there are causes, an empty line, "Caused by:" and one line
// per cause: a lone cause indented by four blanks, several numbered from 0 (the number
// right-aligned in five columns, then ": "). Further lines of a cause's text are indented by four
// blanks, or seven when numbered. No line break at the end.
std::string render_report(const std::exception& error);
// As above for a stored exception; a non-standard exception reports as "unknown error".
std::string render_report(std::exception_ptr error);

// The text of the exception being handled; to be called inside a catch block.
std::string current_exception_text();

// Inside a catch block: what a transparent wrapper of the handled exception is nested over: the
// handled exception's cause when it is itself a transparent `Error` with one, else the handled
// exception.
std::exception_ptr transparent_cause();

// Inside a catch block: throws `outer`, a transparent wrapper of the handled error, nested over
// `transparent_cause()`, so that a rendered chain shows the handled error's text once and then
// its cause.
template <class E>
[[noreturn]] void rethrow_transparent(E outer) {
  try {
    std::rethrow_exception(transparent_cause());
  } catch (...) {
    std::throw_with_nested(std::move(outer));
  }
}

// A broken internal invariant ("should exist", "should be valid"). Task runners and thread
// entry points catch it, print the message and end only that task or thread.
class Fatal {
 public:
  explicit Fatal(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Throws `Fatal` with `message`.
[[noreturn]] void fatal(std::string message);

}  // namespace platform
