/*
 * Checks a proposed withdrawal bundle and records it in the Core given to the constructor. The
 * checks run in the handler passed to simulate_call, and propose_bundle is reached only once the
 * slot matches and the transaction decodes, so a refused request records no bundle.
 */
#include "tests/support/block_producer_service.hpp"

#include "platform/bitcoin/consensus.hpp"
#include "tests/support/grpc_call.hpp"

namespace quorvel_sim {

namespace mc = vesk::mainchain::v1;

grpc::Status BlockProducerService::ProposeWithdrawalBundle(grpc::ServerContext* context,
                                                           const mc::ProposeWithdrawalBundleRequest* request,
                                                           mc::ProposeWithdrawalBundleResponse* response) {
  return simulate_call(core_, "ProposeWithdrawalBundle", context, response, [&](mc::ProposeWithdrawalBundleResponse&) {
    // Protobuf returns a default instance for an unset message field, so presence is tested before
    // the value is read; otherwise a missing field would pass for a zero or empty one.
    if (!request->has_sidechain_id()) return invalid_argument("missing sidechain_id");
    if (request->sidechain_id().value() != halvern_types::kSidechainSlot) return invalid_argument("the simulator serves slot 88 only");
    if (!request->has_transaction()) return invalid_argument("missing transaction");
    const std::string& raw = request->transaction().value();
    btc::Transaction bundle;
    try {
      bundle = btc::deserialize<btc::Transaction>(
          platform::codec::ByteView(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    } catch (const platform::codec::DecodeError&) {
      return invalid_argument("transaction does not decode");
    }
    core_.propose_bundle(std::move(bundle));
    return grpc::Status::OK;
  });
}

}  // namespace quorvel_sim
