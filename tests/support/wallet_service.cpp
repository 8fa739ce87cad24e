/*
 * Turns wallet requests into calls on the core and answers with a new address or with the txid of
 * the transaction made. The work runs inside the lambda given to simulate_call, and a request that
 * fails a check returns its status before the core is asked for a transaction, so a refused
 * request leaves none behind. The service keeps no state besides its reference to the core.
 */
#include "tests/support/wallet_service.hpp"

#include <map>

#include "platform/bitcoin/hex.hpp"
#include "tests/support/grpc_call.hpp"

namespace quorvel_sim {

namespace mc = vesk::mainchain::v1;

namespace {

void set_txid(vesk::common::v1::ReverseHex* out, const btc::Txid& txid) { out->mutable_hex()->set_value(txid.to_string()); }

grpc::Status wrong_slot(uint32_t slot) {
  // The 88 is spelled out in the text while the callers compare with kSidechainSlot, so the two
  // have to change together.
  return invalid_argument("sidechain " + std::to_string(slot) + " is not active; the simulator serves slot 88");
}

}  // namespace

grpc::Status WalletService::CreateNewAddress(grpc::ServerContext* context, const mc::CreateNewAddressRequest*,
                                             mc::CreateNewAddressResponse* response) {
  return simulate_call(core_, "CreateNewAddress", context, response, [&](mc::CreateNewAddressResponse& out) {
    out.set_address(core_.new_address().to_string());
    return grpc::Status::OK;
  });
}

grpc::Status WalletService::CreateDepositTransaction(grpc::ServerContext* context,
                                                     const mc::CreateDepositTransactionRequest* request,
                                                     mc::CreateDepositTransactionResponse* response) {
  return simulate_call(core_, "CreateDepositTransaction", context, response,
                       [&](mc::CreateDepositTransactionResponse& out) {
                         // These checks test presence, not value: a fee of 0 that was sent passes,
                         // while one left out is refused instead of being read as 0.
                         if (!request->has_sidechain_id()) return invalid_argument("missing sidechain_id");
                         if (!request->has_address()) return invalid_argument("missing address");
                         if (!request->has_value_sats()) return invalid_argument("missing value_sats");
                         if (!request->has_fee_sats()) return invalid_argument("missing fee_sats");
                         // The slot is compared after the presence checks, so a request with both
                         // a missing field and a wrong slot reports the missing field.
                         if (request->sidechain_id().value() != halvern_types::kSidechainSlot) return wrong_slot(request->sidechain_id().value());
                         set_txid(out.mutable_txid(), core_.deposit(request->address().value(), request->value_sats().value(),
                                                                    request->fee_sats().value()));
                         return grpc::Status::OK;
                       });
}

grpc::Status WalletService::CreateBmmCriticalDataTransaction(grpc::ServerContext* context,
                                                             const mc::CreateBmmCriticalDataTransactionRequest* request,
                                                             mc::CreateBmmCriticalDataTransactionResponse* response) {
  return simulate_call(
      core_, "CreateBmmCriticalDataTransaction", context, response,
      [&](mc::CreateBmmCriticalDataTransactionResponse& out) {
        if (!request->has_sidechain_id()) return invalid_argument("missing sidechain_id");
        if (!request->has_value_sats()) return invalid_argument("missing value_sats");
        if (!request->has_height()) return invalid_argument("missing height");
        if (!request->has_critical_hash() || !request->critical_hash().has_hex()) return invalid_argument("missing critical_hash");
        if (!request->has_prev_bytes() || !request->prev_bytes().has_hex()) return invalid_argument("missing prev_bytes");
        if (request->sidechain_id().value() != halvern_types::kSidechainSlot) return wrong_slot(request->sidechain_id().value());
        Bytes32 h_star;
        btc::BlockHash prev;
        try {
          // critical_hash is decoded byte for byte, so its first two digits become h_star[0].
          // prev_bytes below goes through BlockHash::parse instead, because it is written in
          // reversed order; swapping the two decoders would give wrong bytes without an error.
          std::vector<uint8_t> bytes = btc::hex_decode(request->critical_hash().hex().value());
          // std::copy does not check the room in h_star, so the length must be settled first. 62
          // digits decode to 31 bytes and are refused.
          if (bytes.size() != 32) return invalid_argument("critical_hash is not 32 bytes");
          std::copy(bytes.begin(), bytes.end(), h_star.begin());
        } catch (const btc::HexError&) {
          return invalid_argument("critical_hash is not hex");
        }
        try {
          prev = btc::BlockHash::parse(request->prev_bytes().hex().value());
        } catch (const btc::ParseHashError&) {
          return invalid_argument("prev_bytes is not a block hash");
        }
        // value_sats is the bid here: it becomes the transaction's fee, not the value of an
        // output.
        set_txid(out.mutable_txid(), core_.bmm_request(h_star, prev, request->value_sats().value()));
        return grpc::Status::OK;
      });
}

grpc::Status WalletService::SendTransaction(grpc::ServerContext* context, const mc::SendTransactionRequest* request,
                                            mc::SendTransactionResponse* response) {
  return simulate_call(core_, "SendTransaction", context, response, [&](mc::SendTransactionResponse& out) {
    // Refused outright, since ignoring either field would produce a transaction other than the one
    // asked for.
    if (request->required_utxos_size() != 0 || request->has_drain_wallet_to())
      return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "required_utxos and drain_wallet_to are not simulated");
    std::vector<btc::TxOut> outputs;
    // A protobuf map has no fixed iteration order. Copying it into a std::map sorts it by address
    // text, so equal requests give equal output orders.
    std::map<std::string, uint64_t> destinations(request->destinations().begin(), request->destinations().end());
    for (const auto& [text, value] : destinations) {
      try {
        outputs.push_back(btc::TxOut{value, btc::Address::parse(text).script_pubkey()});
      } catch (const btc::AddressError&) {
        // Leaves before core_.send, so one bad destination among several stops the whole
        // transaction.
        return invalid_argument("destination `" + text + "` is not an address");
      }
    }
    if (request->has_op_return_message()) {
      if (!request->op_return_message().has_hex()) return invalid_argument("missing op_return_message hex");
      try {
        outputs.push_back(btc::TxOut{0, btc::Script::op_return(btc::hex_decode(request->op_return_message().hex().value()))});
      } catch (const btc::HexError&) {
        return invalid_argument("op_return_message is not hex");
      }
    }
    // Tested before the wallet adds its change, which therefore does not count as a destination.
    if (outputs.empty()) return invalid_argument("a transaction needs a destination or an OP_RETURN message");
    // One satoshi per virtual byte unless the switch below replaces it; a fee_rate message with
    // neither member set keeps it too. `sats` 500 becomes {false, 500}, a total of 500, while
    // `sat_per_vbyte` 2 becomes {true, 2}, which is 300 for 150 virtual bytes.
    FeeChoice fee{true, 1};
    if (request->has_fee_rate()) {
      switch (request->fee_rate().fee_case()) {
        case mc::SendTransactionRequest::FeeRate::kSats: fee = FeeChoice{false, request->fee_rate().sats()}; break;
        case mc::SendTransactionRequest::FeeRate::kSatPerVbyte: fee = FeeChoice{true, request->fee_rate().sat_per_vbyte()}; break;
        case mc::SendTransactionRequest::FeeRate::FEE_NOT_SET: break;
      }
    }
    set_txid(out.mutable_txid(), core_.send(std::move(outputs), fee));
    return grpc::Status::OK;
  });
}

}  // namespace quorvel_sim
