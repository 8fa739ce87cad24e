// The error of every application operation. Each variant has a fixed text (error.cpp's table);
// a variant over a lower error (VeskMainchain, Io, Miner, Node, Wallet) is thrown nested over it,
// so a rendered chain reads "node error: <the node's error and its causes>". ComputeMerkleRoot
// and Utreexo show their payload's own text and carry no cause.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/bitcoin/hashes.hpp"
#include "platform/error/error.hpp"

namespace quorvel_node::app {

class Error : public platform::Error {
 public:
  enum class Kind {
    ComputeMerkleRoot,
    VeskMainchain,
    Io,
    Miner,
    Node,
    Game,
    NoVeskMainchainWalletClient,
    RequestMainchainAncestorInfos,
    Utreexo,
    Wallet,
    NoBlockProduced,
  };

  // Payload variants: the payload's text, no cause. `payload` is the Merkle-root computation's
  // error or the Utreexo error; its debug form is kept.
  static Error compute_merkle_root(const std::exception& payload);
  static Error utreexo(const std::exception& payload);
  // To be thrown nested over their cause (std::throw_with_nested).
  static Error vesk_mainchain(const std::exception& cause);
  static Error io(const std::exception& cause);
  static Error miner(const std::exception& cause);
  static Error node(const std::exception& cause);
  static Error wallet(const std::exception& cause);
  // A refusal of the game: `text` is lower case, without a final full stop.
  static Error game(std::string text);
  static Error no_vesk_mainchain_wallet_client();
  // "no block was produced: {}": why a round of mining ended without a block of this node.
  static Error no_block_produced(std::string reason);
  // Shows the hash as the mainchain shows it (byte-reversed hex).
  static Error request_mainchain_ancestor_infos(const platform::bitcoin::BlockHash& block_hash);

  Kind kind() const noexcept { return kind_; }
  // The variant's name followed by its payload: "Node(<the node error's debug form>)",
  // "Game(\"<text>\")", "RequestMainchainAncestorInfos { block_hash: <hex> }".
  const std::string& debug_string() const noexcept { return debug_; }

 private:
  static Error over(Kind kind, const std::exception& cause);
  Error(Kind kind, std::string text, std::string debug)
      : platform::Error(std::move(text)), kind_(kind), debug_(std::move(debug)) {}
  Kind kind_;
  std::string debug_;
};

// Inside a catch block: throws the application error for the handled exception (a node,
// wallet, miner or enforcer-client error, a time-out, an I/O failure, a Merkle-root or Utreexo
// error) nested over it; an application error or anything else is rethrown as it is.
[[noreturn]] void rethrow_as_app_error();

}  // namespace quorvel_node::app
