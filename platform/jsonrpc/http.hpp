// HTTP requests and responses as the layers in front of the JSON-RPC service see them, whatever
// the transport (HTTP/1.1, HTTP/2, or the request that opens a WebSocket).
#pragma once

#include "platform/jsonrpc/methods.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::jsonrpc {

// Header fields in arrival order; names are lower case.
class Headers {
 public:
  // The first value of `name` (lower case), or null.
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Replaces every value of `name` with `value`.
  void set(std::string_view name, std::string value);
  // Adds one more value of `name`.
  void add(std::string_view name, std::string value);

  // Room for `n` fields without growing again.
  void reserve(std::size_t n) { fields_.reserve(n); }

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  // The fields, moved out: the headers are left empty.
  std::vector<std::pair<std::string, std::string>> release() { return std::exchange(fields_, {}); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method;  // "POST", "GET", "OPTIONS", ...
  std::string target;  // the request URI as sent (the path for HTTP/2)
  Headers headers;     // HTTP/2's ":authority" is given as "host"
  std::string body;
  // A GET asking to open a WebSocket: answered 101 by the service when it is allowed.
  bool websocket_upgrade = false;
  // Carried to the JSON-RPC calls of the request.
  RequestContext context;
};

struct HttpResponse {
  unsigned status = 200;
  Headers headers;
  std::string body;
};

// The rest of the stack after a layer.
using Next = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest&)>;
// A layer gets the request and the rest of the stack; it may answer itself or call `next`.
using Layer = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest&, const Next&)>;

// `layers` (outermost first) in front of `inner`, linked once: a request passes through them
// without the chain being built again for it. Movable, not copyable (the links point into it).
class LayerStack {
 public:
  LayerStack(std::vector<Layer> layers, Next inner);
  LayerStack(LayerStack&&) noexcept = default;
  LayerStack& operator=(LayerStack&&) noexcept = default;
  LayerStack(const LayerStack&) = delete;
  LayerStack& operator=(const LayerStack&) = delete;

  // Runs `request` through the layers, then `inner`.
  boost::asio::awaitable<HttpResponse> operator()(HttpRequest& request) const { return links_.front()(request); }

 private:
  std::vector<Layer> layers_;
  // links_[i] runs layers_[i] with links_[i + 1] as its `next`; the last one is `inner`.
  std::vector<Next> links_;
};

}  // namespace platform::jsonrpc
