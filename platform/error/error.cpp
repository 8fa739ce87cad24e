#include "platform/error/error.hpp"

#include <vector>

namespace platform {
namespace {

// Collects `error` and its nested causes, outermost first.
void collect(std::exception_ptr error, std::vector<std::exception_ptr>& chain) {
  while (error) {
    chain.push_back(error);
    try {
      std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
      error = nested.nested_ptr();
    } catch (...) {
      error = nullptr;
    }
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
  std::vector<std::exception_ptr> chain;
  collect(std::move(error), chain);
  std::string out;
  for (size_t i = 0; i < chain.size(); ++i) {
    Link link = describe(chain[i]);
    if (!out.empty()) out += ": ";
    out += link.text;
    // The transparent error already shows its inner error's text.
    if (link.transparent) ++i;
  }
  return out;
}

std::string render_chain(const std::exception& error) {
  std::string out = error.what();
  bool skip = false;
  if (auto* e = dynamic_cast<const Error*>(&error)) {
    out = e->text();
    skip = e->transparent();
  }
  auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  if (!nested || !nested->nested_ptr()) return out;
  std::exception_ptr cause = nested->nested_ptr();
  if (skip) {
    try {
      std::rethrow_exception(cause);
    } catch (const std::nested_exception& inner) {
      cause = inner.nested_ptr();
    } catch (...) {
      cause = nullptr;
    }
  }
  if (!cause) return out;
  return out + ": " + render_chain(cause);
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const Fatal& f) {
    return f.message();
  } catch (...) {
    return "unknown error";
  }
}

void fatal(std::string message) { throw Fatal(std::move(message)); }

}  // namespace platform
