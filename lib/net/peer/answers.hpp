// Answers to a peer's requests, built from the archive and the chain state. Each runs on a
// blocking thread in one short read transaction of its own.
#pragma once

#include <exception>
#include <optional>

#include "lib/net/peer/connection_context.hpp"
#include "lib/net/peer/mailbox.hpp"
#include "lib/net/peer/message.hpp"
#include "lib/state/error.hpp"

namespace halvern::net::peer {

// The headers from just after the last block of `start` on `end`'s ancestry (or from genesis)
// up to `end`, oldest first; NoHeader(end) when `end` is unknown. The answer is encoded without
// the magic and carries `stream` and `slot`. Throws error::forward_response::TaskError
// (ReadTxn, Archive, Encoding).
ForwardResponseItem build_headers_answer(const ConnectionContext& ctx, const GetHeadersRequest& request,
                                         platform::quic::SendStream stream,
                                         std::optional<platform::async::SemaphorePermit> slot);

// The block with header and body, or NoBlock when either is not stored; encoded as above.
ForwardResponseItem build_block_answer(const ConnectionContext& ctx, const GetBlockRequest& request,
                                       platform::quic::SendStream stream,
                                       std::optional<platform::async::SemaphorePermit> slot);

// Why a pushed transaction is refused: the chain-state error, and whether it proves the sender
// wrong.
struct Refusal {
  std::exception_ptr error;
  bool sender_wrong = false;
};

// Validates a pushed transaction against our tip, game deposits included: nothing when it is
// valid. An unknown state of the game deposits (an archive failure) is logged at WARN and
// refuses the transaction with GameDepositsNotActive. Throws error::Error (DbEnv) when no read
// transaction could be opened.
std::optional<Refusal> judge_pushed_transaction(const ConnectionContext& ctx, const AuthorizedTransaction& tx);

}  // namespace halvern::net::peer
