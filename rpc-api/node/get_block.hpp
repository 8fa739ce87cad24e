// The get_block group: one method in a typed form (per VERBOSE, never registered itself) and the
// untyped form that servers register, with the verbose block records.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rpc-api/method.hpp"
#include "rpc-api/node/records.hpp"
#include "rpc-api/open_api.hpp"
#include "types/authorization.hpp"
#include "types/block.hpp"

namespace halvern_app_rpc_api::node::get_block {

struct BodyVerbose {
  halvern_types::block::coinbase::Coinbase coinbase;
  std::vector<TransactionVerbose> transactions;
  std::vector<halvern_types::authorization::Authorization> authorizations;

  static constexpr std::string_view kName = "BodyVerbose";
  static constexpr bool kApiRecord = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("coinbase", self.coinbase);
    v("transactions", self.transactions);
    v("authorizations", self.authorizations);
  }
  friend bool operator==(const BodyVerbose&, const BodyVerbose&) = default;
};

struct BlockVerbose {
  halvern_types::block::Header header;
  BodyVerbose body;

  static constexpr std::string_view kName = "BlockVerbose";
  static constexpr bool kApiRecord = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("header", self.header);
    v("body", self.body);
  }
  friend bool operator==(const BlockVerbose&, const BlockVerbose&) = default;

  // The verbose form of `block`. Throws platform::codec::EncodeError.
  static BlockVerbose of(const halvern_types::block::Block& block);
};

// The parameter whose only value is VERBOSE (JSON false or true).
template <bool VERBOSE>
struct Verbose {
  friend bool operator==(const Verbose&, const Verbose&) = default;
};
// Writes the parameter's one value.
void encode_json(nlohmann::ordered_json& out, const Verbose<false>&);
void encode_json(nlohmann::ordered_json& out, const Verbose<true>&);

// The typed method: VERBOSE false answers a plain block, true a verbose one.
template <bool VERBOSE>
struct GetBlock {
  static constexpr std::string_view kOperation = "get_block";
  static constexpr std::string_view kWire = kOperation;
  static constexpr std::string_view kDescription =
      "Get the block with specified block hash, if it exists";
  struct Params {
    halvern_types::hashes::BlockHash block_hash;
    Verbose<VERBOSE> verbose;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("block_hash", self.block_hash);
      v("verbose", self.verbose);
    }
  };
  using Result = std::optional<
      std::conditional_t<VERBOSE, BlockVerbose, halvern_types::block::Block>>;
};

template <bool VERBOSE>
class RpcServer : public ServerOf<std::tuple<GetBlock<VERBOSE>>> {};

// The client exists in the typed form only; it always sends `verbose`.
template <bool VERBOSE>
class RpcClient : public ClientOf<std::tuple<GetBlock<VERBOSE>>> {
 public:
  using ClientOf<std::tuple<GetBlock<VERBOSE>>>::ClientOf;
};

namespace untyped {

// A plain block or a verbose one, written as the record itself (no tag).
struct Response : std::variant<halvern_types::block::Block, BlockVerbose> {
  using variant::variant;
  // {"oneOf": [<"Block">, <"BlockVerbose">]}.
  static halvern_types::schema::Schema in_place_schema();
};
void encode_json(nlohmann::ordered_json& out, const Response& value);

struct GetBlock {
  static constexpr std::string_view kOperation = "get_block";
  static constexpr std::string_view kWire = kOperation;
  static constexpr std::string_view kDescription = get_block::GetBlock<false>::kDescription;
  struct Params {
    halvern_types::hashes::BlockHash block_hash;
    std::optional<bool> verbose;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("block_hash", self.block_hash);
      v("verbose", self.verbose);
    }
  };
  using Result = std::optional<Response>;
  // Clients ask for one form and read that form: the result is never read back.
  static constexpr bool kServerOnly = true;
};

using Methods = std::tuple<GetBlock>;

class RpcServer : public ServerOf<Methods> {};

// The one shared implementation of the untyped form over both typed forms: `verbose` true asks
// the verbose form, false or absent the plain one.
class FromTyped : public untyped::RpcServer,
                  public get_block::RpcServer<false>,
                  public get_block::RpcServer<true> {
 public:
  using untyped::RpcServer::handle;
  using get_block::RpcServer<false>::handle;
  using get_block::RpcServer<true>::handle;
  boost::asio::awaitable<std::optional<Response>> handle(GetBlock, GetBlock::Params params) final;
};

struct RpcDoc {
  // A new document: the one path "get_block" and its 22 component schemas.
  static open_api::Document openapi();
};

}  // namespace untyped

}  // namespace halvern_app_rpc_api::node::get_block
