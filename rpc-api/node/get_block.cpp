/*
 * Answers the untyped `get_block` by choosing between the plain and verbose typed handlers, and
 * writes whichever block comes back without a tag. It also converts a plain block to its verbose
 * record, builds the group's API document and instantiates the templates for both forms.
 */
#include "rpc-api/node/get_block.hpp"

#include "rpc-api/method_impl.hpp"
#include "types/block/body.hpp"
#include "types/block/coinbase.hpp"

namespace halvern_app_rpc_api::node::get_block {

namespace hs = halvern_types::schema;

BlockVerbose BlockVerbose::of(const halvern_types::block::Block& block) {
  // The nested braces follow the field order of BlockVerbose and BodyVerbose. The transaction list
  // starts empty and is filled below in the block's own order.
  BlockVerbose out{block.header, {block.body.coinbase, {}, block.body.authorizations}};
  for (const auto& tx : block.body.transactions)
    out.body.transactions.push_back(TransactionVerbose::of(tx));
  return out;
}

namespace untyped {

// Both alternatives are references, so Block and BlockVerbose must stay among the components
// registered for this group's document.
hs::Schema Response::in_place_schema() {
  return hs::one_of({hs::ref<halvern_types::block::Block>(), hs::reference("BlockVerbose")});
}

void encode_json(nlohmann::ordered_json& out, const Response& value) {
  std::visit([&](const auto& block) { platform::record::write_json(out, block); }, value);
}

// An absent `verbose` counts as false. The tag type passed to `handle` selects the typed overload,
// and an empty result from it is passed on as absent.
boost::asio::awaitable<std::optional<Response>> FromTyped::handle(GetBlock,
                                                                   GetBlock::Params params) {
  // The typed calls are made outside the co_await expressions: GCC 12 mishandles temporaries
  // of awaited calls.
  if (params.verbose.value_or(false)) {
    // The `get_block::` prefix is needed because plain GetBlock means the untyped method in this
    // namespace.
    auto pending = handle(get_block::GetBlock<true>{}, {params.block_hash, {}});
    auto block = co_await std::move(pending);
    if (!block) co_return std::nullopt;
    co_return Response(std::move(*block));
  }
  auto pending = handle(get_block::GetBlock<false>{}, {params.block_hash, {}});
  auto block = co_await std::move(pending);
  if (!block) co_return std::nullopt;
  co_return Response(std::move(*block));
}

open_api::Document RpcDoc::openapi() {
  using namespace halvern_types;
  return build_document(
      Methods{},
      schema::registered<address::Address, authorization::Authorization, block::Block,
                         hashes::BlockHash, BlockVerbose, block::body::Body, BodyVerbose,
                         block::coinbase::Coinbase, hashes::CoinbaseTxid, block::Header,
                         hashes::MerkleRoot, transaction::output::Output,
                         transaction::output::content::Content,
                         std::vector<transaction::output::Output>, transaction::Transaction,
                         TransactionVerbose, hashes::Txid, hs::BitcoinAddr, hs::BitcoinBlockHash,
                         hs::BitcoinOutPoint, hs::UtreexoNodeHash, hs::UtreexoProof>());
}


}  // namespace untyped

// The argument is ignored because its type already fixes the value.
void encode_json(nlohmann::ordered_json& out, const Verbose<false>&) { out = false; }
void encode_json(nlohmann::ordered_json& out, const Verbose<true>&) { out = true; }

// The typed client's stubs and the printing of what it reads.
[[maybe_unused]] auto typed_anchors() {
  // Taking these addresses makes the compiler instantiate the six functions here, so the function
  // need not be called. The typed methods have no Instantiate line, and callers that see only
  // declarations would fail to link without this.
  return std::make_tuple(&write_params<GetBlock<false>>, &read_result<GetBlock<false>>,
                         &write_result<GetBlock<false>>, &write_params<GetBlock<true>>,
                         &read_result<GetBlock<true>>, &write_result<GetBlock<true>>);
}

}  // namespace halvern_app_rpc_api::node::get_block

template struct halvern_app_rpc_api::Instantiate<halvern_app_rpc_api::node::get_block::untyped::Methods>;
