// The failure of reading one L1 block for the game.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/bitcoin/hashes.hpp"
#include "platform/error/error.hpp"

namespace halvern::game {

class FetchError : public platform::Error {
 public:
  enum class Kind {
    NoConfig,   // the game is off
    Cookie,     // the L1 node's cookie file cannot be read
    Rpc,        // the L1 node's `getblock` failed
    Esplora,    // an Esplora request failed
    Malformed,  // a source returned something that is not the block asked for
  };
  // What is wrong with a block that a source returned.
  enum class What {
    NoTransactionList,
    NotABlock,
    NotTheBlockAskedFor,
    MerkleMismatch,  // the transactions do not match the header's merkle root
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
  FetchError(Kind kind, std::initializer_list<std::string_view> values);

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
