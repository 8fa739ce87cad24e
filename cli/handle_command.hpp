// The command executor: one Command, at most one JSON-RPC exchange through the catalogue's
// client stubs, and the text to print (pretty JSON, a value's plain text, a raw string or
// nothing).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "cli/command.hpp"
#include "rpc-api/method.hpp"

namespace halvern_app_cli_lib {

// Runs `command` over `transport` and gives its text; `openapi-schema` sends nothing. Failures:
// the transport's errors, a result that does not decode (platform::jsonrpc::ClientError, Parse),
// the block text of `connect-block` (platform::json::Error, nothing sent). `read_stdin` supplies
// the mnemonic of `set-seed-from-mnemonic -`.
boost::asio::awaitable<std::string> handle_command(const halvern_app_rpc_api::Transport& transport, Command command,
                                                   std::function<std::string()> read_stdin = {});

// The merged OpenAPI document of the four groups, indented by two spaces.
std::string openapi_text();

}  // namespace halvern_app_cli_lib
