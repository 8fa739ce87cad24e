// The simulated L1 node's JSON-RPC endpoint: `getblock <hash> 3` in the L1 node's JSON shape,
// behind HTTP Basic authorization.
#pragma once

#include <optional>
#include <string>

#include "tests/support/core.hpp"
#include "tests/support/http_server.hpp"

namespace quorvel_sim {

class L1RpcEndpoint {
 public:
  // With a credential ("user:password", or a cookie file's text) every request must carry
  // "Authorization: Basic " and its Base64, else it gets 401; without one any request passes.
  L1RpcEndpoint(Core& core, std::optional<std::string> credential)
      : core_(core), credential_(std::move(credential)) {}

  // Records the request, then answers a JSON-RPC 2.0 POST. `getblock` with verbosity 3 gives
  // the block with every transaction, its outputs' scripts and its fee in coins; an unknown
  // block gives error -5, another verbosity -8, another method -32601. Fault switches apply.
  HttpResponse handle(const HttpRequest& request);

 private:
  Core& core_;
  std::optional<std::string> credential_;
};

}  // namespace quorvel_sim
