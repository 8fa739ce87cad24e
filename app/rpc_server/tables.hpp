// The method tables of the listener layouts, each built from fresh handler values (one `App`
// clone per group), and the OpenAPI documents of the handler types.
#pragma once

#include <string>

#include "app/app/app.hpp"
#include "platform/jsonrpc/methods.hpp"

namespace quorvel_node::rpc_server {

// One listener: open_api, private, get_block, node, wallet (50 methods, full variant).
platform::jsonrpc::MethodTable single_table(const app::App& app);
// Public listener of two: open_api, get_block, node (24 methods, public variant).
platform::jsonrpc::MethodTable public_table(const app::App& app);
// Private listener of two: open_api (private-only document), get_block, private, wallet (28).
platform::jsonrpc::MethodTable private_table(const app::App& app);

// The OpenAPI document (compact JSON) that `openapi_schema` answers for each handler type:
// 50, 24 and 27 paths.
std::string full_document();
std::string public_document();
std::string private_only_document();

}  // namespace quorvel_node::rpc_server
