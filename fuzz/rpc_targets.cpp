// The parameters of every RPC method, as a caller sends them: the first byte picks the method,
// the rest is the params text. Parameters that are read write out by position to a text that
// reads back and writes the same again.
#include <tuple>

#include "fuzz/target.hpp"
#include "rpc-api/node.hpp"
#include "rpc-api/wallet.hpp"

namespace quorvel_fuzz {
namespace {

using platform::codec::ByteView;
using platform::codec::Bytes;
namespace api = halvern_app_rpc_api;

template <class M>
void params_of(std::string_view text) {
  api::ParamsOf<M> params;
  try {
    params = api::read_params<M>(text);
  } catch (const api::ParamsError&) {
    return;
  }
  const std::string written = api::write_params<M>(params);
  try {
    if (api::write_params<M>(api::read_params<M>(written)) != written)
      throw Finding(std::string(M::kWire) + ": written params read back to other params: " + written);
  } catch (const api::ParamsError& e) {
    throw Finding(std::string(M::kWire) + ": written params do not read back: " + written + ": " + e.what());
  }
}

template <class Methods>
void params(ByteView input) {
  if (input.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  const size_t pick = input[0] % std::tuple_size_v<Methods>;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((I == pick ? params_of<std::tuple_element_t<I, Methods>>(text) : void()), ...);
  }(std::make_index_sequence<std::tuple_size_v<Methods>>{});
}

// For each method, its selector byte before a few params texts.
template <class Methods>
std::vector<Bytes> params_seeds() {
  std::vector<Bytes> out;
  for (size_t i = 0; i < std::tuple_size_v<Methods>; ++i)
    for (std::string_view t : {"[]", "[1]", R"(["11111111111111111111",5,true])", R"({"height":3})"}) {
      Bytes b{static_cast<uint8_t>(i)};
      b.insert(b.end(), t.begin(), t.end());
      out.push_back(std::move(b));
    }
  return out;
}

}  // namespace

std::span<const Target> rpc_targets() {
  static const Target table[] = {
      {"rpc_node_params", &params<api::node::Methods>, &params_seeds<api::node::Methods>},
      {"rpc_node_private_params", &params<api::node::PrivateMethods>, &params_seeds<api::node::PrivateMethods>},
      {"rpc_wallet_params", &params<api::wallet::Methods>, &params_seeds<api::wallet::Methods>},
  };
  return table;
}

}  // namespace quorvel_fuzz
