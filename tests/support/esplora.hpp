// The simulated Esplora REST endpoint: raw blocks and transaction records.
#pragma once

#include "tests/support/core.hpp"
#include "tests/support/http_server.hpp"

namespace quorvel_sim {

class EsploraEndpoint {
 public:
  explicit EsploraEndpoint(Core& core) : core_(core) {}

  // Records the request, then answers GET /block/<hash>/raw with the block's consensus bytes
  // and GET /tx/<txid> with the transaction's record (its "fee" in sats, 0 for a coinbase);
  // 404 for unknown blocks, transactions and paths. Fault switches apply.
  HttpResponse handle(const HttpRequest& request);

 private:
  HttpResponse raw_block(const std::string& hash_text);
  HttpResponse transaction(const std::string& txid_text);

  Core& core_;
};

}  // namespace quorvel_sim
