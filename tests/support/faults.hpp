// The fault switches of the simulator: what an answer of the enforcer, the L1 node or the
// Esplora server does instead of, or on top of, its faithful form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel_sim {

// One change to an answer. For gRPC answers `path` names fields by their protobuf names,
// dot-separated, with [i] after a repeated field ("infos[1].header_info.block_hash.hex"); for
// JSON answers it is a JSON pointer ("/result/tx/1/fee").
struct Edit {
  enum class Op {
    Set,     // write `value` there, creating what leads to it
    Remove,  // clear the field (or one element of a repeated field); remove the JSON member
  };
  Op op = Op::Set;
  std::string path;
  std::string value;  // JSON text; for a gRPC message field, its value in protobuf's JSON mapping
};

// A status that a call ends with instead of its answer.
struct FailStatus {
  int code = 0;  // a gRPC status code
  std::string message;
};

// What one gRPC method does instead of answering faithfully.
struct GrpcFault {
  std::optional<FailStatus> fail;  // end the call (refuse a stream) with this status
  bool stall = false;              // hold calls, or the items of a stream, until released
  std::vector<Edit> edits;         // edit each answer or stream item
  uint32_t count = 0;              // answers or items affected; 0: until cleared
};

// The HTTP endpoints of the simulated L1 node and Esplora server.
enum class HttpEndpoint {
  GetBlock,      // the L1 node's JSON-RPC `getblock`
  EsploraBlock,  // GET /block/<hash>/raw
  EsploraTx,     // GET /tx/<txid>
};

// What one HTTP endpoint does instead of answering faithfully.
struct HttpFault {
  struct Reply {
    int status = 200;
    std::string body;
  };
  std::optional<Reply> reply;    // answer with this status and body (not JSON, an error status)
  bool other_block = false;      // GetBlock, EsploraBlock: answer with another block than asked
  bool merkle_mismatch = false;  // EsploraBlock: a transaction altered after the header was made
  bool trailing_byte = false;    // EsploraBlock: one byte after the block
  std::vector<Edit> edits;       // GetBlock, EsploraTx: edit the JSON answer
  uint32_t count = 0;            // answers affected; 0: until cleared
};

}  // namespace quorvel_sim
