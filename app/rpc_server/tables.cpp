/*
 * Builds the method tables of the listener layouts and the OpenAPI documents that describe them.
 * Each table starts with the open_api group and merges further groups, each over a newly allocated
 * handler. Documents are put together separately from tables, so a group added to one must be
 * added to the other by hand.
 */
#include "app/rpc_server/tables.hpp"

#include "app/rpc_server/adapter.hpp"
#include "app/rpc_server/server_impl.hpp"

namespace quorvel_node::rpc_server {

namespace {

// Merges `Group` served by a fresh `H` (over its own App clone) into `table`.
template <class Group, class H>
void add_group(platform::jsonrpc::MethodTable& table, const app::App& app) {
  // A method name already in the table makes the merge throw DuplicateMethod.
  table.merge(into_rpc<Group>(std::make_shared<H>(app)));
}

std::string merged(std::initializer_list<api::open_api::Document (*)()> documents) {
  // The first document is the base the others are merged into, so the list must not be empty.
  auto it = documents.begin();
  api::open_api::Document doc = (*it)();
  for (++it; it != documents.end(); ++it) api::open_api::merge(doc, (*it)());
  return doc.json_text();
}

}  // namespace

std::string full_document() {
  return merged({api::open_api::RpcDoc::openapi, nm::PrivateRpcDoc::openapi, nm::RpcDoc::openapi,
                 wm::RpcDoc::openapi});
}

std::string public_document() { return merged({api::open_api::RpcDoc::openapi, nm::RpcDoc::openapi}); }

// Without nm::RpcDoc, get_block is served by private_table but not described: 28 methods, 27
// paths.
std::string private_only_document() {
  return merged({api::open_api::RpcDoc::openapi, nm::PrivateRpcDoc::openapi, wm::RpcDoc::openapi});
}

template <bool B>
awaitable<api::JsonValue> RpcServerImpl<B>::handle(api::open_api::OpenapiSchema, api::NoParams) {
  co_return api::JsonValue{B ? full_document() : public_document()};
}

awaitable<api::JsonValue> PrivateOnlyRpcServerImpl::handle(api::open_api::OpenapiSchema, api::NoParams) {
  co_return api::JsonValue{private_only_document()};
}

// The handle template is defined in this source file, so these instantiations supply it to other
// users of the two variants.
template class RpcServerImpl<false>;
template class RpcServerImpl<true>;

platform::jsonrpc::MethodTable single_table(const app::App& app) {
  platform::jsonrpc::MethodTable table = into_rpc<api::open_api::Methods>(std::make_shared<RpcServerImpl<true>>(app));
  add_group<nm::PrivateMethods, RpcServerImpl<true>>(table, app);
  add_group<gb::untyped::Methods, RpcServerImpl<true>>(table, app);
  add_group<nm::Methods, RpcServerImpl<true>>(table, app);
  add_group<wm::Methods, RpcServerImpl<true>>(table, app);
  return table;
}

// The false variant derives from NodeHandlers alone and so has no wallet or administration
// handlers to expose.
platform::jsonrpc::MethodTable public_table(const app::App& app) {
  platform::jsonrpc::MethodTable table =
      into_rpc<api::open_api::Methods>(std::make_shared<RpcServerImpl<false>>(app));
  add_group<gb::untyped::Methods, RpcServerImpl<false>>(table, app);
  add_group<nm::Methods, RpcServerImpl<false>>(table, app);
  return table;
}

// PrivateOnlyRpcServerImpl needs no App, as it answers openapi_schema only. The other groups use
// the full variant, but its node methods stay unreachable here because nm::Methods is not merged.
platform::jsonrpc::MethodTable private_table(const app::App& app) {
  platform::jsonrpc::MethodTable table =
      into_rpc<api::open_api::Methods>(std::make_shared<PrivateOnlyRpcServerImpl>());
  add_group<gb::untyped::Methods, RpcServerImpl<true>>(table, app);
  add_group<nm::PrivateMethods, RpcServerImpl<true>>(table, app);
  add_group<wm::Methods, RpcServerImpl<true>>(table, app);
  return table;
}

}  // namespace quorvel_node::rpc_server
