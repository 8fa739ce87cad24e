/*
 * Holds the parts of the adapter that need no template: error conversion, the redaction rule and
 * the two log lines for failed calls, which the coroutines in the header call.
 */
#include "app/rpc_server/adapter.hpp"

#include "platform/log/log.hpp"

namespace quorvel_node::rpc_server {

namespace {
constexpr std::string_view kAdapterTarget = "quorvel_node::rpc_server";
}

platform::jsonrpc::ErrorObject custom_err(const std::exception& error) {
  return platform::jsonrpc::ErrorObject::from_error(error);
}

// Matches exact wire names, so a renamed method must be renamed here too or its mnemonic is
// logged.
platform::jsonrpc::Redaction redaction_of(std::string_view method) {
  return {method == "set_seed_from_mnemonic", method == "generate_mnemonic"};
}

namespace detail {

void log_params_failure(std::string_view method, const std::string& params, const std::string& error) {
  platform::jsonrpc::Redaction redaction = redaction_of(method);
  // Either flag hides the error text; `params` stays because it carries just names and types.
  bool secret = redaction.params || redaction.result;
  platform::log::debug(kAdapterTarget, "failed to read params",
                       {{"method", method}, {"params", params}, {"error", secret ? "<redacted>" : error}});
}

void log_internal_failure(std::string_view method, const std::string& what) {
  platform::log::error(kAdapterTarget, "method failed without an error answer", {{"method", method}, {"error", what}});
}

}  // namespace detail

}  // namespace quorvel_node::rpc_server
