/*
 * Serves all the simulated gRPC services from one port. The constructor registers the services
 * held in Impl and starts the server; the destructor stops it before Impl, and with it the
 * services, goes away.
 */
#include "tests/support/grpc_server.hpp"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/block_producer_service.hpp"
#include "tests/support/health_service.hpp"
#include "tests/support/validator_service.hpp"
#include "tests/support/wallet_service.hpp"
#include "vesk/mainchain/v1/mining.grpc.pb.h"

namespace quorvel_sim {

struct GrpcServer::Impl {
  explicit Impl(Core& core) : validator(core), wallet(core), block_producer(core), health(core) {}
  ValidatorService validator;
  WalletService wallet;
  BlockProducerService block_producer;
  vesk::mainchain::v1::MiningService::Service mining;
  HealthService health;
  // Declared last so that it is destroyed first: the server uses the services by pointer.
  std::unique_ptr<grpc::Server> server;
};

GrpcServer::GrpcServer(Core& core, const std::string& host, uint16_t port) : impl_(std::make_unique<Impl>(core)) {
  grpc::ServerBuilder builder;
  // Receives the port really bound, which matters when port 0 was asked for; it stays 0 if binding
  // fails.
  int selected = 0;
  builder.AddListeningPort(host + ":" + std::to_string(port), grpc::InsecureServerCredentials(), &selected);
  builder.RegisterService(&impl_->validator);
  builder.RegisterService(&impl_->wallet);
  builder.RegisterService(&impl_->block_producer);
  builder.RegisterService(&impl_->mining);
  builder.RegisterService(&impl_->health);
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || selected == 0) throw std::runtime_error("cannot serve gRPC on " + host + ":" + std::to_string(port));
  port_ = static_cast<uint16_t>(selected);
}

GrpcServer::~GrpcServer() {
  // Calls still running after two seconds are cancelled.
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  impl_->server->Wait();
}

}  // namespace quorvel_sim
