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

boost::asio::awaitable<HttpResponse> run_layers(std::span<const Layer> layers, HttpRequest& request,
                                                const Next& inner) {
  if (layers.empty()) co_return co_await inner(request);
  std::span<const Layer> rest = layers.subspan(1);
  Next next = [rest, &inner](HttpRequest& r) { return run_layers(rest, r, inner); };
  co_return co_await layers.front()(request, next);
}

}  // namespace platform::jsonrpc
