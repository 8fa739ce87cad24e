// The HTTP layers a listener can put in front of its JSON-RPC service; the node stacks them in
// the order declared here (outermost first).
#pragma once

#include "platform/jsonrpc/http.hpp"

#include <functional>
#include <string>
#include <vector>

namespace platform::jsonrpc {

// Makes the id of a request that has none.
using RequestIdMaker = std::function<std::string(const HttpRequest&)>;

// "req_" followed by a fresh random version-4 UUID as 32 lower-case hexadecimal digits.
std::string make_request_id(const HttpRequest&);

// Sets "x-request-id" from `maker` when the request has none; an existing value is kept
// whatever it holds. The id is also put in the request's context for the calls.
Layer request_id_layer(RequestIdMaker maker = make_request_id);

// Opens the DEBUG span "request" (fields method, uri and request_id, the last only when the
// header is tab and visible ASCII) under `target`, puts it in the request's context, and logs
// INFO "finished processing request" with latency and status; for a 5xx status, or when the
// inner layers fail without a response, ERROR "response failed" with classification and latency.
Layer request_logging_layer(std::string target);

// Copies the request's "x-request-id" onto the response unless the response has one.
Layer propagate_request_id_layer();

// Per-origin CORS: every response varies on origin and the two request headers of a preflight;
// OPTIONS is answered here with an empty body; an origin in `allowed` is echoed in
// "access-control-allow-origin", with allow-methods/allow-headers "*" on a preflight and
// expose-headers "*" otherwise. No credentials and no max-age are ever sent.
Layer cors_layer(std::vector<std::string> allowed);

}  // namespace platform::jsonrpc
