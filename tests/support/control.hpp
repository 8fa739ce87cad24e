// The simulator's control interface: JSON-RPC 2.0 over HTTP POST, one method per control
// function, parameters by name. Errors: -32700 for a body that is not a JSON-RPC call, -32601
// for an unknown method, -32602 for parameters the function refuses.
//
// Methods (parameters; result):
//   mine {blocks=1, parent=tip}; [hash]     reorg {height, blocks?}; [hash]
//   tip {}; {height, hash}                  block {hash | height}; {hash, height, previous, active, txids}
//   new_address {}; text                    deposit {address, value_sats, fee_sats=0}; txid
//   bmm_request {h_star, prev, bid_sats}; txid    (h_star: 64 hex digits in stored order)
//   bmm_requests {}; [{h_star, prev, txid}]   (the requests the next block considers)
//   add_transaction {outputs: [{script, value_sats=0}], fee_sats=0}; txid    (script: hex)
//   add_coinbase_output {script, value_sats=0}; null
//   proposed_bundles {}; [{m6id, transaction}]
//   bundle_event {m6id, status: "submitted" | "succeeded" | "failed"}; null
//   set_network {value}; null               set_health {service, status (null: unknown)}; null
//   set_health_missing {missing}; null
//   grpc_fault {method, fail?: {code, message}, stall=false, edits=[], count=0}; null
//   clear_grpc_faults {}; null              end_streams {code?, message?}; null
//   open_streams {}; count
//   http_fault {endpoint: "getblock" | "esplora_block" | "esplora_tx", reply?: {status, body},
//               other_block=false, merkle_mismatch=false, trailing_byte=false, edits=[], count=0}; null
//   clear_http_faults {}; null
//   requests {endpoint}; [{method, target, authorization, body}]
//   set_mining_interval {milliseconds}; null
//   stop {}; null
// An edit is {op: "set" | "remove", path, value (any JSON)}.
#pragma once

#include "tests/support/http_server.hpp"

namespace quorvel_sim {

class Simulator;

class ControlEndpoint {
 public:
  explicit ControlEndpoint(Simulator& sim) : sim_(sim) {}

  HttpResponse handle(const HttpRequest& request);

 private:
  Simulator& sim_;
};

}  // namespace quorvel_sim
