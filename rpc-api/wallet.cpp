/*
 * Builds the wallet group's OpenAPI document from the Methods tuple and a list of component types,
 * which appear in the order listed here. GetBlockTemplateResponse is not in that list.
 */
#include "rpc-api/wallet.hpp"

#include "rpc-api/method_impl.hpp"
#include "types/block/body.hpp"
#include "types/block/coinbase.hpp"

namespace halvern_app_rpc_api::wallet {

open_api::Document RpcDoc::openapi() {
  using namespace halvern_types;
  namespace hs = halvern_types::schema;
  return build_document(
      Methods{},
      schema::registered<address::Address, authorization::Authorization, block::Block,
                         hashes::BlockHash, block::body::Body, block::coinbase::Coinbase,
                         hashes::CoinbaseTxid, block::Header, hashes::MerkleRoot,
                         transaction::outpoint::OutPoint, transaction::output::Output,
                         transaction::output::content::Content,
                         std::vector<transaction::output::Output>, transaction::Transaction,
                         hashes::Txid, hs::BitcoinAddr, hs::BitcoinBlockHash, hs::BitcoinOutPoint,
                         hs::UtreexoNodeHash, hs::UtreexoProof>());
}


}  // namespace halvern_app_rpc_api::wallet

// Stands at global scope because an explicit instantiation must appear in a namespace that
// encloses its template.
template struct halvern_app_rpc_api::Instantiate<halvern_app_rpc_api::wallet::Methods>;
