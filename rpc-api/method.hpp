// The shape of the method catalogue and what is generated from it.
//
// A method is one declarative entry:
//
//   struct GetBlockHash {
//     static constexpr std::string_view kOperation = "get_block_hash";  // also path, operationId
//     static constexpr std::string_view kWire = kOperation;            // the JSON-RPC name
//     static constexpr std::string_view kDescription = "...";          // verbatim
//     struct Params { uint32_t height; ...kName = "ParamsObject"; fields(...) };  // or NoParams
//     using Result = std::optional<BlockHash>;                          // or void
//     // optional: using ResultAdapter = ...;  (the result's JSON adapter, as a field's)
//     // optional: using ResultSchema = ...;   (the type whose schema documents the result)
//     // optional: static constexpr bool kNotification = true;  (the client expects no answer)
//   };
//
// The parameters are the fields of `Params` in declared order (optional ones are std::optional
// and come last). From the entry come the server side (`ServerOf`: one abstract asynchronous
// operation per method), the client side (`ClientOf`: the positional stub of every method), the
// named parameter record's readers, the result's writers and reader, and the document's
// operation. A group is a std::tuple of its entries, in operation order.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/error/error.hpp"
#include "platform/record/record.hpp"

// Catalogue shorthands: the names of a method, and a parameter record of one field.
#define QUORVEL_RPC_PARAM1(Type, name, ...)                         \
  struct Params {                                                    \
    Type name{};                                                     \
    static constexpr std::string_view kName = "ParamsObject";        \
    template <class Self, class V>                                   \
    static void fields(Self& self, V&& v) {                          \
      v(#name, self.name __VA_OPT__(, ) __VA_ARGS__);                \
    }                                                                \
  }

#define QUORVEL_RPC_METHOD(op, description) \
  static constexpr std::string_view kOperation = op; \
  static constexpr std::string_view kWire = op;      \
  static constexpr std::string_view kDescription = description

namespace halvern_app_rpc_api {

// The parameter record of a method without parameters.
struct NoParams {
  static constexpr std::string_view kName = "ParamsObject";
  template <class Self, class V>
  static void fields(Self&, V&&) {}
};

// A parameter list that cannot be read; the text is the message a server sends as the data of
// its "Invalid params" error.
class ParamsError : public platform::Error {
 public:
  using platform::Error::Error;
};

template <class M>
using ParamsOf = typename M::Params;
template <class M>
using ResultOf = typename M::Result;

template <class M>
constexpr bool is_notification() {
  if constexpr (requires { M::kNotification; }) {
    return M::kNotification;
  } else {
    return false;
  }
}

// Reads the parameters of M from the raw params text (absent: no params): a text beginning
// with "{" as the named record, anything else by position. Throws ParamsError.
template <class M>
ParamsOf<M> read_params(std::optional<std::string_view> raw);
// Reads M's named parameter record from a JSON object. Throws ParamsError with the message and
// " at line L column C".
template <class M>
ParamsOf<M> read_params_object(std::string_view text);
// Reads M's parameters from a JSON array (absent or "[]": none). Throws ParamsError.
template <class M>
ParamsOf<M> read_params_positional(std::optional<std::string_view> raw);
// The positional params of M as compact JSON: an array in declared order, null for an absent
// optional parameter.
template <class M>
std::string write_params(const ParamsOf<M>& params);
// The result of M as compact JSON (server side) or indented JSON (client side, two spaces).
// A method without a result writes null.
template <class M>
  requires(!std::is_void_v<ResultOf<M>>)
std::string write_result(const ResultOf<M>& result, bool indented = false);
// Reads M's result from its JSON text. Throws platform::json::Error. Not for void results.
template <class M>
  requires(!std::is_void_v<ResultOf<M>>)
ResultOf<M> read_result(std::string_view text);

// Checks that a method without a value was answered with null. Throws platform::json::Error.
void read_null_result(std::string_view text);

// The server side of one method: an abstract asynchronous operation taking the method's typed
// parameters. Failures are exceptions (the server answers them with its error object).
template <class M>
class Handles {
 public:
  virtual ~Handles() = default;
  virtual boost::asio::awaitable<ResultOf<M>> handle(M, ParamsOf<M> params) = 0;
};

template <class Group>
class ServerOf;
// The server side of a group: one operation per method, in operation order.
template <class... M>
class ServerOf<std::tuple<M...>> : public Handles<M>... {
 public:
  using Methods = std::tuple<M...>;
  using Handles<M>::handle...;
};

// One call as a transport sends it: the wire name and the positional params text.
struct Call {
  std::string_view method;
  std::string params;
  bool notification = false;
};
// Sends a call and gives the JSON text of its result (ignored for notifications); failures are
// the transport's exceptions.
using Transport = std::function<boost::asio::awaitable<std::string>(Call)>;

template <class Group>
class ClientOf;
// The client side of a group: the positional stub of every method.
template <class... M>
class ClientOf<std::tuple<M...>> {
 public:
  using Methods = std::tuple<M...>;
  explicit ClientOf(Transport transport) : transport_(std::move(transport)) {}

  // Sends method `Method` with `params` by position and reads its result.
  template <class Method>
    requires(std::is_same_v<Method, M> || ...)
  boost::asio::awaitable<ResultOf<Method>> call(Method, ParamsOf<Method> params = {}) {
    // Built outside the co_await expression: GCC 12 destroys temporaries of an awaited call
    // twice.
    Call call{Method::kWire, write_params<Method>(params), is_notification<Method>()};
    auto pending = transport_(std::move(call));
    std::string result = co_await std::move(pending);
    if constexpr (!std::is_void_v<ResultOf<Method>>) {
      co_return read_result<Method>(result);
    } else if constexpr (!is_notification<Method>()) {
      read_null_result(result);
    }
  }

 private:
  Transport transport_;
};

}  // namespace halvern_app_rpc_api
