// How the window names and orders outpoints. Names: the kind ("regular", "coinbase",
// "deposit") and the short form, the first 8 characters of the hash's text (a deposit's
// mainchain txid byte-reversed, as the mainchain shows it), a colon and the output index.
// Order: by their 37-byte `OutPointKey`, compared
// bytewise. The kind byte comes first (regular, coinbase, deposit), then the hash bytes as
// stored, then the output index's little-endian bytes, so index 256 (00 01 00 00) sorts before
// index 1 (01 00 00 00) under one transaction.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "types/transaction.hpp"

namespace quorvel_node::gui {

using OutPoint = halvern_types::transaction::outpoint::OutPoint;
using Output = halvern_types::transaction::output::Output;

// "regular", "coinbase" or "deposit".
std::string kind_text(const OutPoint& outpoint);
// "<first 8 characters of the hash's text>:<index>".
std::string short_text(const OutPoint& outpoint);
// The first 8 characters of an address's Base58Check text.
std::string short_address(const halvern_types::address::Address& address);

// Sorts `entries` stably by the key of their outpoints.
void sort_by_key(std::vector<std::pair<OutPoint, Output>>& entries);

// The entries of any map from outpoint to output, sorted by key.
template <class Map>
std::vector<std::pair<OutPoint, Output>> sorted_by_key(const Map& map) {
  std::vector<std::pair<OutPoint, Output>> out(map.begin(), map.end());
  sort_by_key(out);
  return out;
}

}  // namespace quorvel_node::gui
