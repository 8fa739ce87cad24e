/*
 * Builds the API documents of the node and private groups and instantiates the templates behind
 * both method lists. The node document starts from its own methods and components and then takes
 * in the `get_block` document, while the private one stands alone.
 */
#include "rpc-api/node.hpp"

#include "rpc-api/method_impl.hpp"
#include "types/block/body.hpp"
#include "types/block/coinbase.hpp"
#include "types/state.hpp"
#include "types/withdrawal_bundle_status.hpp"

namespace halvern_app_rpc_api::node {

open_api::Document RpcDoc::openapi() {
  using namespace halvern_types;
  namespace hs = halvern_types::schema;
  open_api::Document doc = build_document(
      Methods{},
      schema::registered<address::Address, authorization::Authorization, hashes::BlockHash,
                         BlockIndexDeposit, BlockIndexSpend, BlockIndexTx, block::body::Body,
                         block::Header, transaction::InPoint, hashes::M6id, MainchainSyncPhase,
                         hashes::MerkleRoot, transaction::outpoint::OutPoint,
                         transaction::output::Output, transaction::output::content::Content,
                         net::peer::ConnectionStatus, transaction::SpentOutput,
                         transaction::Transaction, hashes::Txid, WithdrawalBundle,
                         state::WithdrawalBundleInfo, WithdrawalBundleStatus, hs::BitcoinAddr,
                         hs::BitcoinBlockHash, hs::BitcoinOutPoint, hs::BitcoinTransaction,
                         net::peer::SocketAddr, hs::UtreexoNodeHash, hs::UtreexoProof>());
  // Fifteen of the 22 `get_block` components are already listed above, so the merge adds seven: 29
  // + 7 = 36 components, and 22 + 1 = 23 paths.
  open_api::merge(doc, get_block::untyped::RpcDoc::openapi());
  return doc;
}

open_api::Document PrivateRpcDoc::openapi() { return build_document(PrivateMethods{}, {}); }

}  // namespace halvern_app_rpc_api::node

// These explicit instantiations need the definitions from `method_impl.hpp`, which `node.hpp` does
// not include. A new method group needs a line of its own here.
template struct halvern_app_rpc_api::Instantiate<halvern_app_rpc_api::node::Methods>;
template struct halvern_app_rpc_api::Instantiate<halvern_app_rpc_api::node::PrivateMethods>;
