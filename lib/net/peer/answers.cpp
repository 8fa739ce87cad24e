/*
 * Builds the answers to header and block requests and judges pushed transactions. Both builders
 * work in the same way: they fill `response` inside a scope that holds the read transaction, let
 * that scope end, and only then encode, so no snapshot is held open during encoding. Failures are
 * sorted by step into TaskError: opening the transaction, reading the archive, encoding. The judge
 * returns a refusal as a value and throws only for failures outside the cases it catches.
 */
#include "lib/net/peer/answers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/archive/error.hpp"
#include "lib/game/progression.hpp"
#include "lib/util/db/error.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/error_chain.hpp"
#include "platform/log/log.hpp"

namespace halvern::net::peer {

namespace {

using error::forward_response::TaskError;
constexpr std::string_view kAnswersTarget = "halvern::net::peer";

// The lambda takes std::current_exception(), so it has to be called while the failure is still
// being handled.
platform::lmdb::ReadTxn begin_read_for_answer(const ConnectionContext& ctx) {
  return util::db::begin_read(ctx.env, [] { return TaskError::read_txn(std::current_exception()); });
}

// Runs `f`, the archive reads of an answer; their failures become Archive.
template <class F>
void archive_read(F&& f) {
  platform::converted<archive::Error, util::db::Error>(std::forward<F>(f),
                                                       [] { return TaskError::archive(std::current_exception()); });
}

// Owns `stream` and `slot` from the call on: they travel on in the item, or are released if
// encoding throws.
ForwardResponseItem encoded(const ResponseMessage& response, platform::quic::SendStream stream,
                            std::optional<platform::async::SemaphorePermit> slot) {
  Bytes bytes;
  try {
    bytes = encode_response_body(response);
  } catch (const platform::codec::EncodeError&) {
    throw TaskError::encoding(std::current_exception());
  }
  return ForwardResponseItem{std::move(bytes), std::move(stream), std::move(slot)};
}

}  // namespace

ForwardResponseItem build_headers_answer(const ConnectionContext& ctx, const GetHeadersRequest& request,
                                         platform::quic::SendStream stream,
                                         std::optional<platform::async::SemaphorePermit> slot) {
  std::optional<ResponseMessage> response;
  {
    platform::lmdb::ReadTxn txn = begin_read_for_answer(ctx);
    archive_read([&] {
      // Checked before the walk, so that an unknown `end` is answered with NoHeader and not with
      // an empty list.
      if (!ctx.archive.try_get_header(txn, request.end)) {
        response.emplace(NoHeader{request.end});
      } else {
        std::vector<Header> headers;
        auto walk = ctx.archive.ancestor_headers(txn, request.end);
        while (auto next = walk.next()) {
          // The test comes before the push, so the block named in `start` is left out. On a chain
          // G, A, B, C with `end` C and `start` {A}, the walk collects C and B, and the reversal
          // gives B, C. If `start` holds `end` itself, the answer is an empty Headers.
          if (request.start.contains(next->first)) break;
          headers.push_back(std::move(next->second));
        }
        std::reverse(headers.begin(), headers.end());
        response.emplace(Headers{std::move(headers)});
      }
    });
  }
  return encoded(*response, std::move(stream), std::move(slot));
}

ForwardResponseItem build_block_answer(const ConnectionContext& ctx, const GetBlockRequest& request,
                                       platform::quic::SendStream stream,
                                       std::optional<platform::async::SemaphorePermit> slot) {
  std::optional<ResponseMessage> response;
  {
    platform::lmdb::ReadTxn txn = begin_read_for_answer(ctx);
    archive_read([&] {
      std::optional<Header> header = ctx.archive.try_get_header(txn, request.block_hash);
      std::optional<halvern_types::block::body::Body> body;
      // Without a header the body is not looked up, since the answer is NoBlock either way.
      if (header) body = ctx.archive.try_get_body(txn, request.block_hash);
      if (header && body) {
        response.emplace(Block{std::move(*header), std::move(*body)});
      } else {
        response.emplace(NoBlock{request.block_hash});
      }
    });
  }
  return encoded(*response, std::move(stream), std::move(slot));
}

std::optional<Refusal> judge_pushed_transaction(const ConnectionContext& ctx, const AuthorizedTransaction& tx) {
  // Validation and the deposit check share this transaction, so both judge the same snapshot.
  const platform::lmdb::ReadTxn txn =
      util::db::begin_read(ctx.env, [] { return error::Error::db_env(std::current_exception()); });
  try {
    ctx.state.validate_transaction(txn, ctx.batch_verification_key, tx);
  } catch (const state::error::Error& e) {
    // The exception pointer keeps the error alive after the handler ends. Only a rule violation
    // counts against the sender.
    return Refusal{std::current_exception(), e.fault() == state::Fault::RuleViolation};
  }
  if (!tx.transaction.has_game_deposit()) return std::nullopt;
  // No exception is in flight here, so the error has to be made into a pointer by hand.
  const auto not_active = [] {
    return Refusal{std::make_exception_ptr(state::error::Error(state::error::Error::Kind::GameDepositsNotActive)),
                   false};
  };
  try {
    if (game::coin_deposits_active_at_tip(txn, ctx.archive, ctx.state)) return std::nullopt;
    return not_active();
  } catch (const game::AdvanceError& e) {
    // A chain-state failure is passed on as it is; other kinds are logged and refused as not
    // active. Neither blames the sender.
    if (e.kind() == game::AdvanceError::Kind::State) return Refusal{std::current_exception(), false};
    platform::log::warn(kAnswersTarget, fmt::format("cannot tell if game deposits are active: {:#}", util::ErrorChain(e)));
    return not_active();
  }
}

}  // namespace halvern::net::peer
