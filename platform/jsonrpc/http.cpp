#include "platform/jsonrpc/http.hpp"

#include <algorithm>

namespace platform::jsonrpc {

const std::string* Headers::find(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (n == name) return &v;
  return nullptr;
}

void Headers::set(std::string_view name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return f.first == name; });
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string_view name, std::string value) { fields_.emplace_back(std::string(name), std::move(value)); }

LayerStack::LayerStack(std::vector<Layer> layers, Next inner) : layers_(std::move(layers)) {
  links_.resize(layers_.size() + 1);
  links_.back() = std::move(inner);
  // Two pointers fit in std::function's own storage: calling a link allocates nothing. Moving the
  // vectors keeps their elements where they are, so the pointers stay valid.
  for (std::size_t i = 0; i < layers_.size(); ++i)
    links_[i] = [layer = &layers_[i], next = &links_[i + 1]](HttpRequest& request) { return (*layer)(request, *next); };
}

}  // namespace platform::jsonrpc
