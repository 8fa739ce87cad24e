#include "lib/game/l1_rpc.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "lib/game/fetch.hpp"
#include "platform/http/http.hpp"
#include "platform/bitcoin/hex.hpp"
#include "platform/codec/base64.hpp"
#include "platform/error/nest.hpp"
#include "platform/json/json.hpp"

namespace halvern::game {

namespace http = platform::http;

namespace {

using platform::bitcoin::BlockHash;
using platform::json::Reader;
using platform::json::Token;

// The whole file as text. Throws std::system_error with the file system's description.
std::string read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// Calls `member(name)` for each member of the object that comes next; `member` takes the value.
template <class F>
void read_object(Reader& r, F&& member) {
  r.next();  // {
  while (r.peek() != Token::EndObject) {
    r.next();
    const std::string name = r.string();
    member(name);
  }
  r.next();  // }
}

// Calls `element()` for each element of the array that comes next; `element` takes the value.
template <class F>
void read_array(Reader& r, F&& element) {
  r.next();  // [
  while (r.peek() != Token::EndArray) element();
  r.next();  // ]
}

// The next value as a JSON value (to be written back compactly).
nlohmann::ordered_json read_value(Reader& r) {
  switch (r.peek()) {
    case Token::BeginObject: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      read_object(r, [&](const std::string& name) { out[name] = read_value(r); });
      return out;
    }
    case Token::BeginArray: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      read_array(r, [&] { out.push_back(read_value(r)); });
      return out;
    }
    default:
      break;
  }
  switch (r.next()) {
    case Token::String:
      return r.string();
    case Token::Unsigned:
      return r.unsigned_value();
    case Token::Negative:
      return r.negative_value();
    case Token::Float:
      return r.float_value();
    case Token::Boolean:
      return r.boolean_value();
    default:
      return nullptr;
  }
}

// The next scalar as a number, when it is one.
std::optional<double> read_scalar_number(Reader& r) {
  switch (r.next()) {
    case Token::Unsigned:
      return static_cast<double>(r.unsigned_value());
    case Token::Negative:
      return static_cast<double>(r.negative_value());
    case Token::Float:
      return r.float_value();
    default:
      return std::nullopt;
  }
}

// The bytes of hex text of either case; nothing for anything else.
std::optional<Bytes> hex_bytes(const std::string& text) {
  try {
    return platform::bitcoin::hex_decode(text);
  } catch (const platform::bitcoin::HexError&) {
    return std::nullopt;
  }
}

struct Tx {
  std::vector<Bytes> scripts;
  std::optional<double> fee;
};

struct Block {
  std::optional<std::vector<Tx>> txs;  // present when "tx" is an array
  BlockHash prev;                      // all zero unless "previousblockhash" reads as a hash
  std::optional<Bytes> hash;           // "hash" as hex bytes
};

// The script of one entry of "vout": its "scriptPubKey"'s "hex", when that is hex text.
std::optional<Bytes> read_output(Reader& r) {
  std::optional<Bytes> script;
  if (r.peek() != Token::BeginObject) {
    r.skip_value();
    return script;
  }
  read_object(r, [&](const std::string& name) {
    if (name != "scriptPubKey" || r.peek() != Token::BeginObject) return r.skip_value();
    script.reset();
    read_object(r, [&](const std::string& inner) {
      if (inner != "hex" || r.peek() != Token::String) return r.skip_value();
      r.next();
      script = hex_bytes(r.string());
    });
  });
  return script;
}

Tx read_tx(Reader& r) {
  Tx tx;
  if (r.peek() != Token::BeginObject) {
    r.skip_value();
    return tx;
  }
  read_object(r, [&](const std::string& name) {
    if (name == "vout") {
      tx.scripts.clear();
      if (r.peek() != Token::BeginArray) return r.skip_value();
      read_array(r, [&] {
        if (auto script = read_output(r)) tx.scripts.push_back(std::move(*script));
      });
    } else if (name == "fee") {
      const Token t = r.peek();
      if (t == Token::BeginObject || t == Token::BeginArray) {
        tx.fee.reset();
        return r.skip_value();
      }
      tx.fee = read_scalar_number(r);
    } else {
      r.skip_value();
    }
  });
  return tx;
}

Block read_block(Reader& r) {
  Block block;
  if (r.peek() != Token::BeginObject) {
    r.skip_value();
    return block;
  }
  read_object(r, [&](const std::string& name) {
    if (name == "tx") {
      block.txs.reset();
      if (r.peek() != Token::BeginArray) return r.skip_value();
      block.txs.emplace();
      read_array(r, [&] { block.txs->push_back(read_tx(r)); });
    } else if (name == "previousblockhash") {
      block.prev = BlockHash();
      if (r.peek() != Token::String) return r.skip_value();
      r.next();
      auto bytes = hex_bytes(r.string());
      if (bytes && bytes->size() == 32) {
        std::array<uint8_t, 32> reversed;
        std::copy(bytes->rbegin(), bytes->rend(), reversed.begin());
        block.prev = BlockHash(reversed);
      }
    } else if (name == "hash") {
      block.hash.reset();
      if (r.peek() != Token::String) return r.skip_value();
      r.next();
      block.hash = hex_bytes(r.string());
    } else {
      r.skip_value();
    }
  });
  return block;
}

struct Reply {
  std::optional<std::string> error;  // a non-null "error" member, as compact JSON
  Block result;
};

Reply read_reply(std::string_view body) {
  Reader r(body);
  Reply reply;
  if (r.peek() != Token::BeginObject) {
    r.skip_value();
  } else {
    read_object(r, [&](const std::string& name) {
      if (name == "error") {
        reply.error.reset();
        if (r.peek() == Token::Null) return r.skip_value();
        reply.error = read_value(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      } else if (name == "result") {
        reply.result = read_block(r);
      } else {
        r.skip_value();
      }
    });
  }
  r.finish();
  return reply;
}

// Whether the hex bytes of an L1 node's block hash text name `hash`.
bool names_block(const Bytes& printed, const BlockHash& hash) {
  return printed.size() == 32 && std::equal(printed.rbegin(), printed.rend(), hash.bytes().begin());
}

}  // namespace

std::string l1_authorization(const Config& config) {
  std::string credential;
  if (config.l1_rpc_cookie) {
    credential = platform::converted<std::system_error>(
        [&] { return read_file(*config.l1_rpc_cookie); },
        [&](const std::system_error& e) { return FetchError::cookie(*config.l1_rpc_cookie, e.code().message()); });
  } else if (config.l1_rpc_userpass) {
    credential = *config.l1_rpc_userpass;
  }
  return "Basic " + platform::codec::base64(trim(credential));
}

std::string getblock_request(const BlockHash& hash) {
  return R"({"id":0,"jsonrpc":"2.0","method":"getblock","params":[")" + hash.to_string() + R"(",3]})";
}

MainGameData read_getblock_reply(std::string_view body, const BlockHash& asked) {
  Reply reply;
  try {
    reply = read_reply(body);
  } catch (const platform::json::Error& e) {
    throw FetchError::rpc(std::string("Failed to read JSON: ") + e.what());
  }
  if (reply.error) throw FetchError::rpc(std::move(*reply.error));
  Block& block = reply.result;
  if (!block.txs) throw FetchError::malformed(asked, FetchError::What::NoTransactionList);
  if (!block.hash || !names_block(*block.hash, asked))
    throw FetchError::malformed(asked, FetchError::What::NotTheBlockAskedFor);

  ScriptLists lists;
  lists.reserve(block.txs->size());
  for (Tx& tx : *block.txs) lists.push_back(std::move(tx.scripts));

  MainGameData data;
  data.n_tx = static_cast<uint32_t>(lists.size());
  data.entries = game_data(lists);
  if (auto index = bmm_request(lists, block.prev)) {
    if (const auto& fee = (*block.txs)[*index].fee) data.bmm_bid = fee_sats(*fee);
  }
  return data;
}

MainGameData fetch_rpc(const Config& config, const BlockHash& hash, const FetchLimits& limits) {
  http::Request request{
      .url = config.l1_rpc_url,
      .post_body = getblock_request(hash),
      .headers = {"Authorization: " + l1_authorization(config), "Content-Type: application/json"},
      .timeout = limits.timeout,
      .max_body = limits.rpc_body_max,
  };
  http::Response response;
  try {
    response = http::perform(request);
  } catch (const http::Error& e) {
    throw FetchError::rpc(platform::render_chain(e));
  }
  if (response.truncated) throw FetchError::rpc("body too large");
  const std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  return read_getblock_reply(body, hash);
}

}  // namespace halvern::game
