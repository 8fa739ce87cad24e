/*
 * Stores handlers under unique names, where a taken name throws instead of replacing the earlier
 * handler.
 */
#include "platform/jsonrpc/methods.hpp"

namespace platform::jsonrpc {

DuplicateMethod::DuplicateMethod(std::string_view name)
    : Error("Method: " + std::string(name) + " was already registered") {}

void MethodTable::add(std::string name, Handler handler) {
  if (methods_.contains(name)) throw DuplicateMethod(name);
  methods_.emplace(std::move(name), std::move(handler));
}

void MethodTable::merge(const MethodTable& other) {
  // Merging a non-empty table into itself also throws here.
  for (const auto& [name, handler] : other.methods_)
    if (methods_.contains(name)) throw DuplicateMethod(name);
  for (const auto& [name, handler] : other.methods_) methods_.emplace(name, handler);
}

const Handler* MethodTable::find(std::string_view name) const {
  auto it = methods_.find(name);
  // The pointer survives later additions, since unordered_map does not move its elements when it
  // rehashes.
  return it == methods_.end() ? nullptr : &it->second;
}

}  // namespace platform::jsonrpc
