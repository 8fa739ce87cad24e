// Which of the enforcer's services serve, asked of its standard health service.
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "lib/types/proto/error.hpp"
#include "platform/log/log.hpp"
#include "platform/url/redact.hpp"

namespace quorvel_node::app {

namespace {

namespace asio = boost::asio;
using halvern::types::proto::Status;

constexpr const char* kValidatorService = "vesk.mainchain.v1.ValidatorService";
constexpr const char* kBlockProducerService = "vesk.mainchain.v1.BlockProducerService";
constexpr const char* kMiningService = "vesk.mainchain.v1.MiningService";
constexpr const char* kWalletService = "vesk.mainchain.v1.WalletService";

constexpr std::int32_t kServing = 1;

// The health check's answer, or the error of its call.
asio::awaitable<std::int32_t> health_status(proto::Channel channel, std::string service, Timing timing) {
  auto call = channel.check_health(std::move(service));
  co_return co_await platform::async::timeout(*timing.clock, timing.enforcer_call_timeout, std::move(call));
}

// The text a failed round is logged with: a status in its text form, else the error's text.
std::string failure_text(const std::exception& error) {
  if (const auto* e = dynamic_cast<const halvern::types::proto::Error*>(&error)) {
    if (const Status* status = e->status()) return status->text();
  }
  return error.what();
}

}  // namespace

asio::awaitable<bool> App::check_status_serving(proto::Channel channel, std::string service, Timing timing) {
  std::int32_t status = 0;
  bool not_found = false;
  try {
    status = co_await health_status(std::move(channel), service, std::move(timing));
  } catch (const halvern::types::proto::Error& e) {
    // The health service's answer for a service it does not know.
    if (e.status() == nullptr || e.status()->code != Status::Code::NotFound) throw;
    not_found = true;
  }
  if (not_found) co_return false;
  if (status == kServing) co_return true;
  platform::log::warn(kLogTarget, "Expected status Serving for " + service + ", got " + std::to_string(status));
  co_return false;
}

asio::awaitable<ProtoSupport> App::check_proto_support(proto::Channel channel, Timing timing) {
  const bool validator_serving = co_await check_status_serving(channel, kValidatorService, timing);
  if (!validator_serving) {
    Status status;
    status.code = Status::Code::Aborted;
    status.message = std::string(kValidatorService) + " is not supported in mainchain client";
    throw halvern::types::proto::Error(std::move(status));
  }
  platform::log::info(kLogTarget, std::string("Verified existence of ") + kValidatorService);
  ProtoSupport support;
  support.has_block_producer_service = co_await check_status_serving(channel, kBlockProducerService, timing);
  support.has_mining_service = co_await check_status_serving(channel, kMiningService, timing);
  support.has_wallet_service = co_await check_status_serving(channel, kWalletService, timing);
  platform::log::info(kLogTarget,
                      std::string("Checked existence of ") + kBlockProducerService + ", " + kMiningService + ", " +
                          kWalletService,
                      {{"has_block_producer_service", support.has_block_producer_service},
                       {"has_mining_service", support.has_mining_service},
                       {"has_wallet_service", support.has_wallet_service}});
  co_return support;
}

asio::awaitable<ProtoSupport> App::wait_for_proto_support(proto::Channel channel, std::string url, Timing timing) {
  const std::string shown_url = platform::url::redact_userinfo(url);
  for (;;) {
    std::string failure;
    try {
      co_return co_await check_proto_support(channel, timing);
    } catch (const platform::Error& e) {
      failure = failure_text(e);
    }
    platform::log::warn(kLogTarget, "Waiting for VESK mainchain service(s)", {{"url", shown_url}, {"status", failure}});
    co_await timing.clock->sleep(timing.probe_retry_interval);
  }
}

}  // namespace quorvel_node::app
