// The one adapter between the method catalogue (rpc-api) and the JSON-RPC server: every method
// of a group becomes a table entry that reads the call's params, runs the handler's operation
// and writes its result or error.
//
// Outcomes of one call:
// - params that cannot be read: -32602 "Invalid params", the reader's text as data; the handler
//   is not called;
// - the operation's result: written by the method's result writer (null for no result);
// - a platform::Error from the operation: code -1, its text and causes joined by ": ", no data;
// - anything else (an exception that is no platform::Error, a platform::Fatal, a failed job):
//   -32603 "Internal error" without data; the text goes to an ERROR line only, and the server
//   and the connection go on.
// `stop` asks the server to stop once its answer (null) is written.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "platform/error/error.hpp"
#include "platform/jsonrpc/call_logger.hpp"
#include "platform/jsonrpc/error_object.hpp"
#include "platform/jsonrpc/methods.hpp"
#include "platform/record/record.hpp"
#include "rpc-api/method.hpp"
#include "rpc-api/node.hpp"

namespace quorvel_node::rpc_server {

// A failure that is no error of the call (a job that ended by a broken invariant or was
// aborted): answered as an internal error.
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A method's own refusal (its text is the whole message).
class MethodError : public platform::Error {
 public:
  using platform::Error::Error;
};

// The error object of a failed handler: code -1, the error's text and its causes joined by
// ": ", no data.
platform::jsonrpc::ErrorObject custom_err(const std::exception& error);

// What the call logger leaves out: the params of `set_seed_from_mnemonic` and the result of
// `generate_mnemonic` (both are mnemonics).
platform::jsonrpc::Redaction redaction_of(std::string_view method);

namespace detail {

// DEBUG: the params of `method` could not be read. `params` names each parameter with its type;
// `error` (the reader's text, which can quote the params) is left out for a redacted method.
void log_params_failure(std::string_view method, const std::string& params, const std::string& error);
// ERROR: the call of `method` failed without an error of its own (answered -32603).
void log_internal_failure(std::string_view method, const std::string& what);

template <class F>
std::string type_name() {
  if constexpr (platform::record::kIsOptional<F>) {
    return type_name<typename F::value_type>() + ", optional";
  } else if constexpr (std::is_same_v<F, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<F, uint16_t>) {
    return "u16";
  } else if constexpr (std::is_same_v<F, uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<F, uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<F, std::string>) {
    return "string";
  } else if constexpr (requires { F::kName; }) {
    return std::string(F::kName);
  } else {
    return "value";
  }
}

struct DescribeParams {
  std::string& out;
  template <class F, class... O>
  void operator()(std::string_view name, F&, O...) const {
    if (!out.empty()) out += ", ";
    out += name;
    out += ": ";
    out += type_name<F>();
  }
};

// "block_hash: BlockHash, verbose: bool, optional".
template <class M>
std::string describe_params() {
  std::string out;
  halvern_app_rpc_api::ParamsOf<M> probe{};
  halvern_app_rpc_api::ParamsOf<M>::fields(probe, DescribeParams{out});
  return out;
}

// One instantiation per method, whatever type serves it: the tables serve the node group by two
// handler types, and each adapt coroutine costs much to compile under the sanitizers.
template <class M>
boost::asio::awaitable<platform::jsonrpc::Reply> adapt(std::shared_ptr<halvern_app_rpc_api::Handles<M>> handler,
                                                       platform::jsonrpc::Call call) {
  namespace api = halvern_app_rpc_api;
  using platform::jsonrpc::ErrorObject;
  using platform::jsonrpc::Reply;
  std::optional<api::ParamsOf<M>> params;
  try {
    params.emplace(api::read_params<M>(call.params));
  } catch (const api::ParamsError& e) {
    log_params_failure(M::kWire, describe_params<M>(), e.text());
    co_return Reply::error(ErrorObject::invalid_params(e.text()));
  }
  api::Handles<M>& target = *handler;
  std::optional<Reply> reply;
  try {
    auto op = target.handle(M{}, std::move(*params));
    if constexpr (std::is_void_v<api::ResultOf<M>>) {
      co_await std::move(op);
      reply = Reply::result("null");
    } else {
      auto result = co_await std::move(op);
      reply = Reply::result(api::write_result<M>(result));
    }
  } catch (const platform::Error& e) {
    reply = Reply::error(custom_err(e));
  } catch (const platform::Fatal& f) {
    log_internal_failure(M::kWire, f.message());
  } catch (...) {
    log_internal_failure(M::kWire, platform::current_exception_text());
  }
  params.reset();
  handler.reset();
  if (!reply) co_return Reply::error(ErrorObject::internal_error());
  if constexpr (std::is_same_v<M, api::node::Stop>) {
    if (call.context) call.context->stop_server_after_response();
  }
  co_return std::move(*reply);
}

}  // namespace detail

// The method table of `Group` (a tuple of catalogue entries) served by `handler`: one entry per
// method under its wire name, all sharing the one handler. Never fails.
template <class Group, class H>
platform::jsonrpc::MethodTable into_rpc(std::shared_ptr<H> handler) {
  platform::jsonrpc::MethodTable table;
  [&]<class... M>(std::tuple<M...>*) {
    (table.add(std::string(M::kWire),
               [target = std::shared_ptr<halvern_app_rpc_api::Handles<M>>(handler)](platform::jsonrpc::Call call) {
                 return detail::adapt<M>(target, call);
               }),
     ...);
  }(static_cast<Group*>(nullptr));
  return table;
}

}  // namespace quorvel_node::rpc_server
