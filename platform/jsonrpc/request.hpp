// Reading a JSON-RPC 2.0 request body (one call or a batch) into slices of its text. A pure
// function of the body, so it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::jsonrpc {

// One entry of a body. Views point into the body text.
struct RequestEntry {
  // False: the entry is not a valid call and is answered with "Invalid Request".
  bool valid = false;
  // Raw JSON text of "id"; absent for a notification (and for an invalid entry without one,
  // which is answered with id null).
  std::optional<std::string_view> id;
  // The method name, unescaped; empty unless "method" is a string.
  std::string method;
  // Raw JSON text of "params"; absent when the member is missing or null.
  std::optional<std::string_view> params;
  // The entry's whole text.
  std::string_view text;

  bool is_notification() const { return valid && !id; }
};

struct ParsedBody {
  enum class Kind {
    Single,      // one entry
    Batch,       // an array of at least one entry
    EmptyBatch,  // "[]": answered with one "Invalid Request"
    Malformed,   // not JSON: answered with "Parse error"
    TooLarge,    // a batch of more entries than allowed (none is read): refused as a whole
  };
  Kind kind = Kind::Malformed;
  std::vector<RequestEntry> entries;
};

// Splits a body into its calls. A valid call is an object with "jsonrpc": "2.0" and a string
// "method", each member at most once; "id" and "params" may hold any JSON value, unknown members
// are ignored. A top-level value that is neither object nor array is one invalid entry. A batch
// of more than `max_batch_entries` entries is TooLarge: its entries are counted, never stored,
// so its memory does not grow with its length.
ParsedBody parse_body(std::string_view body, std::size_t max_batch_entries);

}  // namespace platform::jsonrpc
