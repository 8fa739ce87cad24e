/*
 * Tests from_grpc in two ways. A table feeds it hand-made statuses, including near misses that
 * must pass unchanged. Then a real client calls small in-process servers that provoke the two
 * library failures, which shows that the wording matched by the mapping is the wording gRPC
 * produces.
 */
#include "lib/types/proto/grpc_status.hpp"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/types/proto/generated.hpp"
#include "vesk/mainchain/v1/validator.grpc.pb.h"

namespace halvern::types::proto {
namespace {

namespace mc = mainchain::generated;
using Code = Status::Code;

// A gRPC status with the code and message expected after mapping; details have no field because
// they must equal the input's.
struct Case {
  grpc::Status status;
  Code code;
  std::string message;
};

TEST(GrpcStatus, Mapping) {
  const std::vector<Case> cases = {
      {grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (4500000 vs. 4194304)"),
       Code::OutOfRange,
       "Error, decoded message length too large: found 4500000 bytes, the limit is: 4194304 bytes"},
      {grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request"),
       Code::Internal, "Missing response message."},
      // Anything else passes as sent, the same words under another code included.
      {grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (x vs. 1)"),
       Code::ResourceExhausted, "Received message larger than max (x vs. 1)"},
      {grpc::Status(grpc::StatusCode::INTERNAL, "Received message larger than max (2 vs. 1)"),
       Code::Internal, "Received message larger than max (2 vs. 1)"},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "failed to connect"), Code::Unavailable,
       "failed to connect"},
      {grpc::Status(grpc::StatusCode::NOT_FOUND, "no such block", "\x08\x01"), Code::NotFound,
       "no such block"},
  };
  for (const auto& c : cases) {
    Status status = from_grpc(c.status);
    EXPECT_EQ(status.code, c.code) << c.message;
    EXPECT_EQ(status.message, c.message);
    // Holds for the reworded cases as well, since the mapping replaces only code and message.
    EXPECT_EQ(status.details, c.status.error_details());
  }
}

// Answers with a message far above the client's limit. The 100 characters sit in four nested
// layers of one tag and one length byte each, so the encoded answer is 100 + 4 * 2 = 108 bytes,
// the number expected in the test below.
class LongTip final : public mc::ValidatorService::Service {
  grpc::Status GetChainTip(grpc::ServerContext*, const mc::GetChainTipRequest*,
                           mc::GetChainTipResponse* response) override {
    response->mutable_block_header_info()->mutable_block_hash()->mutable_hex()->set_value(
        std::string(100, 'a'));
    return grpc::Status::OK;
  }
};

// Ends every call with OK before sending any message.
class NoAnswer final : public grpc::CallbackGenericService {
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    struct Reactor final : grpc::ServerGenericBidiReactor {
      Reactor() { Finish(grpc::Status::OK); }
      // The reactor lives on the heap and owns itself. OnDone is the last callback gRPC makes on
      // it, so this is the place to delete it.
      void OnDone() override { delete this; }
    };
    return new Reactor;
  }
};

// Starts a server with whichever handler is not null, makes one GetChainTip call and returns the
// mapped status. The server does not take ownership of the handlers, so the caller must keep them
// alive until this returns.
Status call_tip(grpc::Service* service, grpc::CallbackGenericService* generic) {
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose a free port; the number is stored in port by BuildAndStart, so
  // the channel address can be put together only after that.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  if (service) builder.RegisterService(service);
  if (generic) builder.RegisterCallbackGenericService(generic);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  grpc::ChannelArguments args;
  // The limit is set on the client's channel, so the client side raises the oversize error
  // although the server sent its answer normally.
  args.SetMaxReceiveMessageSize(16);
  auto stub = mc::ValidatorService::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext context;
  mc::GetChainTipResponse response;
  grpc::Status status = stub->GetChainTip(&context, mc::GetChainTipRequest(), &response);
  server->Shutdown();
  return from_grpc(status);
}

// The library's own reports, as this gRPC version words them, reach the mapping above.
TEST(GrpcStatus, LibraryReportsFromARealServer) {
  LongTip long_tip;
  Status oversize = call_tip(&long_tip, nullptr);
  EXPECT_EQ(oversize.code, Code::OutOfRange);
  EXPECT_EQ(oversize.message,
            "Error, decoded message length too large: found 108 bytes, the limit is: 16 bytes");

  // With no ValidatorService registered, the generic handler receives the call, and its OK without
  // a message becomes an error on the client.
  NoAnswer no_answer;
  Status missing = call_tip(nullptr, &no_answer);
  EXPECT_EQ(missing.code, Code::Internal);
  EXPECT_EQ(missing.message, "Missing response message.");
}

}  // namespace
}  // namespace halvern::types::proto
