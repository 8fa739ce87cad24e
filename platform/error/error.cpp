/*
 * Turns an exception and the causes nested in it into text, either on one line or as a multi-line
 * report. Both forms walk the chain alike: describe a link, step to its nested cause, and step
 * once more after a transparent error. The overloads that take a reference read the first link by
 * dynamic_cast and pass the remaining causes on as an exception_ptr.
 */
#include "platform/error/error.hpp"

#include <vector>

namespace platform {
namespace {

// The cause nested in `error`, or null.
std::exception_ptr cause_of(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    // A stored exception shows its type only when it is rethrown and caught.
    std::rethrow_exception(error);
  } catch (const std::nested_exception& nested) {
    return nested.nested_ptr();
  } catch (...) {
    return nullptr;
  }
}

struct Link {
  std::string text;
  bool transparent = false;
};

// `error` must not be null, because it is rethrown. The handler for Error has to stand before the
// one for std::exception, its base, or the transparent flag would be lost.
Link describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return {e.text(), e.transparent()};
  } catch (const std::exception& e) {
    return {e.what(), false};
  } catch (const Fatal& f) {
    return {f.message(), false};
  } catch (...) {
    return {"unknown error", false};
  }
}

// The texts of `error` and of each cause after it, a transparent error showing its inner text once.
void append_chain(std::vector<std::string>& texts, std::exception_ptr error) {
  while (error) {
    const Link link = describe(error);
    texts.push_back(link.text);
    error = cause_of(error);
    // With a transparent T over A over B, T's text is already A's, so this second step goes on to
    // B. A missing cause gives null and ends the loop.
    if (link.transparent) error = cause_of(error);
  }
}

std::string report(const std::vector<std::string>& texts) {
  std::string out = "Error: " + texts.front();
  if (texts.size() == 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = texts.size() > 2;
  for (std::size_t i = 1; i < texts.size(); ++i) {
    std::string head = "    ";
    if (numbered) {
      const std::string number = std::to_string(i - 1);
      // Number 0 becomes four blanks, the digit and ": ", seven columns in all, which is the width
      // of the continuation indent. The size check keeps the unsigned subtraction from wrapping.
      head = std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') + number + ": ";
    }
    const std::string continuation(numbered ? 7 : 4, ' ');
    out += "\n" + head;
    for (const char c : texts[i]) {
      out += c;
      if (c == '\n') out += continuation;
    }
  }
  return out;
}

}  // namespace

std::string render_report(std::exception_ptr error) {
  std::vector<std::string> texts;
  append_chain(texts, error);
  // A null pointer yields no texts, and `report` reads the first one unconditionally.
  if (texts.empty()) texts.emplace_back("unknown error");
  return report(texts);
}

std::string render_report(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  std::vector<std::string> texts{own ? own->text() : std::string(error.what())};
  const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  std::exception_ptr cause = nested ? nested->nested_ptr() : nullptr;
  if (own && own->transparent()) cause = cause_of(cause);
  append_chain(texts, cause);
  return report(texts);
}

std::string render_chain(std::exception_ptr error) {
  std::string out;
  while (error) {
    const Link link = describe(error);
    if (!out.empty()) out += ": ";
    out += link.text;
    error = cause_of(error);
    // The transparent error already shows its inner error's text.
    if (link.transparent) error = cause_of(error);
  }
  return out;
}

std::string render_chain(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  std::string out = own ? own->text() : error.what();
  const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  std::exception_ptr cause = nested ? nested->nested_ptr() : nullptr;
  if (own && own->transparent()) cause = cause_of(cause);
  // Stops here so that an error without a cause does not end in ": ".
  if (!cause) return out;
  return out + ": " + render_chain(cause);
}

// Gives the text of the handled exception alone, without its causes.
std::string current_exception_text() { return describe(std::current_exception()).text; }

std::exception_ptr transparent_cause() {
  std::exception_ptr handled = std::current_exception();
  try {
    throw;
  } catch (const Error& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (error.transparent() && nested && nested->nested_ptr()) return nested->nested_ptr();
  } catch (...) {
  }
  // Reached when the handled exception is no Error, is not transparent, or is transparent with no
  // cause stored.
  return handled;
}

void fatal(std::string message) { throw Fatal(std::move(message)); }

}  // namespace platform
