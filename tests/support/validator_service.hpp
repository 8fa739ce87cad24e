// The simulated enforcer's ValidatorService: chain tip, block infos with ancestors, chain
// information and the stream of connected and disconnected blocks.
#pragma once

#include "tests/support/core.hpp"
#include "vesk/mainchain/v1/validator.grpc.pb.h"

namespace quorvel_sim {

class ValidatorService final : public vesk::mainchain::v1::ValidatorService::Service {
 public:
  explicit ValidatorService(Core& core) : core_(core) {}

  grpc::Status GetChainTip(grpc::ServerContext* context, const vesk::mainchain::v1::GetChainTipRequest* request,
                           vesk::mainchain::v1::GetChainTipResponse* response) override;
  // The block and `max_ancestors` (default 0) of its ancestors, newest first; no entries for
  // an unknown block.
  grpc::Status GetBlockInfo(grpc::ServerContext* context, const vesk::mainchain::v1::GetBlockInfoRequest* request,
                            vesk::mainchain::v1::GetBlockInfoResponse* response) override;
  grpc::Status GetChainInfo(grpc::ServerContext* context, const vesk::mainchain::v1::GetChainInfoRequest* request,
                            vesk::mainchain::v1::GetChainInfoResponse* response) override;
  // Accepts the call at once (initial metadata), then writes every later move of the active
  // chain until the stream is ended, failed or cancelled.
  grpc::Status SubscribeEvents(grpc::ServerContext* context, const vesk::mainchain::v1::SubscribeEventsRequest* request,
                               grpc::ServerWriter<vesk::mainchain::v1::SubscribeEventsResponse>* writer) override;

 private:
  Core& core_;
};

}  // namespace quorvel_sim
