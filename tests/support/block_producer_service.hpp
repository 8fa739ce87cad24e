// The simulated enforcer's BlockProducerService: withdrawal bundles are recorded, and the control
// interface decides what later blocks report about them.
#pragma once

#include "tests/support/core.hpp"
#include "vesk/mainchain/v1/block_producer.grpc.pb.h"

namespace quorvel_sim {

class BlockProducerService final : public vesk::mainchain::v1::BlockProducerService::Service {
 public:
  explicit BlockProducerService(Core& core) : core_(core) {}

  // Needs slot 88 and a transaction that decodes in the mainchain's consensus encoding.
  grpc::Status ProposeWithdrawalBundle(grpc::ServerContext* context,
                                       const vesk::mainchain::v1::ProposeWithdrawalBundleRequest* request,
                                       vesk::mainchain::v1::ProposeWithdrawalBundleResponse* response) override;

 private:
  Core& core_;
};

}  // namespace quorvel_sim
