/*
 * Answers read requests about the simulated chain from the state held in `core_`. The three unary
 * calls hand simulate_call a lambda that fills the response, while SubscribeEvents consults the
 * call plan itself, subscribes, and turns queued items into messages until one of them ends the
 * stream. GetBlockInfo and the stream both build blocks with header_info and block_info, so a
 * block looks the same through either.
 */
#include "tests/support/validator_service.hpp"

#include "tests/support/grpc_call.hpp"
#include "tests/support/wire.hpp"

namespace quorvel_sim {

namespace mc = vesk::mainchain::v1;

grpc::Status ValidatorService::GetChainTip(grpc::ServerContext* context, const mc::GetChainTipRequest*,
                                           mc::GetChainTipResponse* response) {
  return simulate_call(core_, "GetChainTip", context, response, [&](mc::GetChainTipResponse& out) {
    *out.mutable_block_header_info() = header_info(core_.tip());
    return grpc::Status::OK;
  });
}

grpc::Status ValidatorService::GetBlockInfo(grpc::ServerContext* context, const mc::GetBlockInfoRequest* request,
                                            mc::GetBlockInfoResponse* response) {
  return simulate_call(core_, "GetBlockInfo", context, response, [&](mc::GetBlockInfoResponse& out) {
    if (!request->has_block_hash() || !request->block_hash().has_hex()) return invalid_argument("missing block_hash");
    // An absent protobuf field reads as its default, so without this check a request lacking
    // sidechain_id would be answered as if it had asked for slot 0.
    if (!request->has_sidechain_id()) return invalid_argument("missing sidechain_id");
    btc::BlockHash hash;
    try {
      hash = btc::BlockHash::parse(request->block_hash().hex().value());
    } catch (const btc::ParseHashError&) {
      return invalid_argument("block_hash is not a block hash");
    }
    uint32_t sidechain = request->sidechain_id().value();
    for (const BlockRecord& block : core_.ancestry(hash, request->has_max_ancestors() ? request->max_ancestors() : 0)) {
      // A sidechain other than slot 88 still gets one entry per block: the header is filled in and
      // block_info comes back empty.
      mc::GetBlockInfoResponse::Info& info = *out.add_infos();
      *info.mutable_header_info() = header_info(block);
      *info.mutable_block_info() = block_info(block, sidechain);
    }
    return grpc::Status::OK;
  });
}

grpc::Status ValidatorService::GetChainInfo(grpc::ServerContext* context, const mc::GetChainInfoRequest*,
                                            mc::GetChainInfoResponse* response) {
  return simulate_call(core_, "GetChainInfo", context, response, [&](mc::GetChainInfoResponse& out) {
    // The number is cast, not mapped, so the core's value must already follow the numbering of
    // mc::Network.
    out.set_network(static_cast<mc::Network>(core_.network_value()));
    // The regtest figures of BIP300.
    auto& c = *out.mutable_bip300_constants();
    c.set_withdrawal_bundle_max_age(10);
    c.set_withdrawal_bundle_inclusion_threshold(5);
    c.set_used_sidechain_slot_proposal_max_age(10);
    c.set_used_sidechain_slot_activation_threshold(5);
    c.set_unused_sidechain_slot_proposal_max_age(10);
    c.set_unused_sidechain_slot_activation_threshold(5);
    c.set_activation_height(0);
    return grpc::Status::OK;
  });
}

grpc::Status ValidatorService::SubscribeEvents(grpc::ServerContext* context, const mc::SubscribeEventsRequest* request,
                                               grpc::ServerWriter<mc::SubscribeEventsResponse>* writer) {
  auto cancelled = [context] { return context->IsCancelled(); };
  std::optional<CallPlan> plan = core_.plan_call("SubscribeEvents", cancelled);
  if (!plan) return grpc::Status(grpc::StatusCode::CANCELLED, "call given up");
  // A planned failure is returned before the request is checked and before a subscriber exists, so
  // nothing has to be undone.
  if (plan->fail) return grpc::Status(static_cast<grpc::StatusCode>(plan->fail->code), plan->fail->message);
  if (!request->has_sidechain_id()) return invalid_argument("missing sidechain_id");
  uint32_t sidechain = request->sidechain_id().value();

  // Subscribing comes before the initial metadata. A client that has seen the metadata is
  // therefore already registered and can trigger a block without losing its event.
  auto subscriber = core_.subscribe();
  // Unsubscribes on every way out of the function, including the returns inside the loop. It
  // refers to the local `subscriber`, so it must be declared after it and is destroyed before it.
  struct Unsubscribe {
    Core& core;
    std::shared_ptr<Core::Subscriber>& s;
    ~Unsubscribe() { core.unsubscribe(s); }
  } unsubscribe{core_, subscriber};
  writer->SendInitialMetadata();

  while (std::optional<StreamItem> next = core_.next_item(*subscriber, cancelled)) {
    StreamItem& item = *next;
    mc::SubscribeEventsResponse out;
    if (auto* c = std::get_if<StreamItem::Connect>(&item.item)) {
      auto& connect = *out.mutable_event()->mutable_connect_block();
      *connect.mutable_header_info() = header_info(c->block);
      *connect.mutable_block_info() = block_info(c->block, sidechain);
    } else if (auto* d = std::get_if<StreamItem::Disconnect>(&item.item)) {
      out.mutable_event()->mutable_disconnect_block()->mutable_block_hash()->mutable_hex()->set_value(d->hash.to_string());
    } else if (auto* f = std::get_if<StreamItem::Fail>(&item.item)) {
      // A Fail item ends the stream with its own status; no message is written for it and its
      // edits are not applied.
      return grpc::Status(static_cast<grpc::StatusCode>(f->code), f->message);
    } else {
      return grpc::Status::OK;
    }
    // Edits go onto the finished message, so they can override what the converters wrote, and they
    // change just this subscriber's copy.
    if (grpc::Status status = apply_edits(out, item.edits); !status.ok()) return status;
    if (!writer->Write(out)) return grpc::Status(grpc::StatusCode::CANCELLED, "the subscriber went away");
  }
  // Reached when next_item yields nothing; a stream ended by an item has already returned above.
  return grpc::Status(grpc::StatusCode::CANCELLED, "stream given up");
}

}  // namespace quorvel_sim
