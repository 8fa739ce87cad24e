// Block submission and the mainchain-ancestry request: both wait for the node's tasks without
// holding a transaction.
#include <variant>

#include "lib/node/node.hpp"

namespace halvern::node {

namespace {

using Kind = Error::Kind;

// A failed fetch as the node's MainchainAncestors: the mainchain task's response error over the
// fetch error it holds, so the chain shows the fetch error's text and causes once.
[[noreturn]] void mainchain_ancestors(const error::mainchain_task::Response& response) {
  try {
    std::rethrow_exception(response.cause());
  } catch (...) {
    try {
      std::throw_with_nested(response);
    } catch (...) {
      error::rethrow_as(Kind::MainchainAncestors);
    }
  }
}

}  // namespace

boost::asio::awaitable<bool> Node::request_mainchain_ancestor_infos(MainBlockHash main_block) const {
  auto sent = mainchain_task_.request_oneshot(mainchain_task::AncestorInfosRequest{main_block});
  auto* receiver = std::get_if<platform::async::OneshotReceiver<mainchain_task::Response>>(&sent);
  if (!receiver) throw Error::send_mainchain_task_request();
  std::optional<mainchain_task::Response> response = co_await receiver->recv();
  if (!response) throw Error::receive_mainchain_task_response();
  const auto& result = std::get<mainchain_task::AncestorInfosResponse>(*response).result;
  if (const auto* failed = std::get_if<error::mainchain_task::Response>(&result)) mainchain_ancestors(*failed);
  co_return std::get<bool>(result);
}

}  // namespace halvern::node
