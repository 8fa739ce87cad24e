// Shared helpers of the RPC API tests: a transport that records calls, running a coroutine to
// its end, and small values.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

#include "rpc-api/method.hpp"
#include "types/address.hpp"
#include "types/hashes.hpp"

namespace halvern_app_rpc_api::testing {

// Runs `body` on a fresh io_context and gives its value (rethrowing its exception).
template <class T>
T run(boost::asio::awaitable<T> body) {
  boost::asio::io_context ctx;
  auto future = boost::asio::co_spawn(ctx, std::move(body), boost::asio::use_future);
  ctx.run();
  return future.get();
}

// Records every call and answers each with `answer`.
struct Recorder {
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<bool> notifications;
  std::string answer = "null";
  Transport transport() {
    return [this](Call call) -> boost::asio::awaitable<std::string> {
      calls.emplace_back(std::string(call.method), call.params);
      notifications.push_back(call.notification);
      co_return answer;
    };
  }
};

inline halvern_types::address::Address address(uint8_t b) {
  halvern_types::address::Address::Bytes bytes;
  bytes.fill(b);
  return halvern_types::address::Address(bytes);
}

inline halvern_types::hashes::BlockHash block_hash(uint8_t b) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(b);
  return halvern_types::hashes::BlockHash(bytes);
}

}  // namespace halvern_app_rpc_api::testing
