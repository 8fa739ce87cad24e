// The failure of reading one L1 block for the game.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/bitcoin/hashes.hpp"
#include "platform/error/error.hpp"

namespace halvern::game {

class FetchError : public platform::Error {
 public:
  enum class Kind {
    NoConfig,   // "the game is not configured"
    Cookie,     // "cannot read the L1 node's cookie file {path}: {source}"
    Rpc,        // "L1 node RPC `getblock` failed: {message}"
    Esplora,    // "Esplora request `{path}` failed: {message}"
    Malformed,  // "L1 source returned a malformed block {hash}: {what}"
  };
  // What is wrong with a block that a source returned.
  enum class What {
    NoTransactionList,  // "no transaction list"
    NotABlock,          // "not a block"
    NotTheBlockAskedFor,  // "not the block asked for"
    MerkleMismatch,     // "transactions do not match the merkle root"
  };

  static FetchError no_config();
  // To be thrown with std::throw_with_nested from the handler of the file-system error, which
  // is its cause; `source` is that error's text.
  static FetchError cookie(std::filesystem::path path, std::string_view source);
  static FetchError rpc(std::string message);
  static FetchError esplora(std::string path, std::string message);
  static FetchError malformed(const platform::bitcoin::BlockHash& block_hash, What what);

  Kind kind() const noexcept { return kind_; }
  // Cookie: the file; empty otherwise.
  const std::filesystem::path& cookie_path() const noexcept { return cookie_path_; }
  // Rpc: "getblock"; empty otherwise.
  const std::string& method() const noexcept { return method_; }
  // Esplora: the request path; empty otherwise.
  const std::string& request_path() const noexcept { return request_path_; }
  // Rpc and Esplora: the description of the failure; empty otherwise.
  const std::string& message() const noexcept { return message_; }
  // Malformed: the block asked for and what is wrong.
  const platform::bitcoin::BlockHash& block_hash() const noexcept { return block_hash_; }
  What what_kind() const noexcept { return what_; }

 private:
  FetchError(Kind kind, std::string text) : Error(std::move(text)), kind_(kind) {}

  Kind kind_;
  std::filesystem::path cookie_path_;
  std::string method_;
  std::string request_path_;
  std::string message_;
  platform::bitcoin::BlockHash block_hash_;
  What what_ = What::NotABlock;
};

// The fixed text of a What.
std::string_view what_text(FetchError::What what) noexcept;

}  // namespace halvern::game
