#include "platform/error/error.hpp"

namespace platform {
namespace {

// The cause nested in `error`, or null.
std::exception_ptr cause_of(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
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

}  // namespace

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
  if (!cause) return out;
  return out + ": " + render_chain(cause);
}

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
  return handled;
}

void fatal(std::string message) { throw Fatal(std::move(message)); }

}  // namespace platform
