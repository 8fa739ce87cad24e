// The simulated enforcer's WalletService: new addresses, deposits, BMM requests and
// transactions, each queued for the next mined block.
#pragma once

#include "tests/support/core.hpp"
#include "vesk/mainchain/v1/wallet.grpc.pb.h"

namespace quorvel_sim {

class WalletService final : public vesk::mainchain::v1::WalletService::Service {
 public:
  explicit WalletService(Core& core) : core_(core) {}

  grpc::Status CreateNewAddress(grpc::ServerContext* context, const vesk::mainchain::v1::CreateNewAddressRequest* request,
                                vesk::mainchain::v1::CreateNewAddressResponse* response) override;
  // Needs every field; only slot 88 takes deposits.
  grpc::Status CreateDepositTransaction(grpc::ServerContext* context,
                                        const vesk::mainchain::v1::CreateDepositTransactionRequest* request,
                                        vesk::mainchain::v1::CreateDepositTransactionResponse* response) override;
  // Needs every field: h* as 64 hex digits in stored order, the parent as byte-reversed hex.
  grpc::Status CreateBmmCriticalDataTransaction(
      grpc::ServerContext* context, const vesk::mainchain::v1::CreateBmmCriticalDataTransactionRequest* request,
      vesk::mainchain::v1::CreateBmmCriticalDataTransactionResponse* response) override;
  // Pays the destinations (sorted by address text), then the OP_RETURN of `op_return_message`;
  // the fee is absolute (`sats`) or per virtual byte (`sat_per_vbyte`, 1 when no fee is given).
  // Required outputs and draining are not simulated.
  grpc::Status SendTransaction(grpc::ServerContext* context, const vesk::mainchain::v1::SendTransactionRequest* request,
                               vesk::mainchain::v1::SendTransactionResponse* response) override;

 private:
  Core& core_;
};

}  // namespace quorvel_sim
