/*
 * Checks that an error raised deep in the peer code keeps its meaning after being wrapped up to
 * the top-level Error. Small helpers build the full stack of layers around a low-level failure,
 * and the tests then look only at the outermost object. A table covers the reconnect answer, the
 * duplicate answer and the rendered cause chain, both on the object and after a throw. The other
 * tests cover access to nested payloads, the debug forms, and the absence of a cause where none
 * was given.
 */
#include "lib/net/peer/error/error.hpp"
#include "platform/record/debug.hpp"

#include <gtest/gtest.h>

#include "platform/async/task.hpp"

namespace halvern::net::peer::error {
namespace {

// Stands in for the QUIC endpoint's errors: only their text and the fault matter here.
class QuicStandIn : public platform::Error {
 public:
  using platform::Error::Error;
};

std::exception_ptr quic(std::string text) { return std::make_exception_ptr(QuicStandIn(std::move(text))); }

// Both are connection faults without an application close; they differ only in the first argument,
// which is true for the version mismatch and makes may_reconnect() false in the table below.
const QuicFault kTimedOut = QuicFault::connection(false, std::nullopt);
const QuicFault kVersionMismatch = QuicFault::connection(true, std::nullopt);
// The inner braces build the optional close as a code and reason pair. Both parts matter, since
// the duplicate check depends on the two together.
QuicFault app_close(uint64_t code, std::string_view reason) { return QuicFault::connection(false, {{code, reason}}); }

Error via_mailbox(const mailbox::Error& e) { return Error(e); }
// Adds the layers a queued message's error passes through on its way up: the pool's SendMessage,
// the pool's Error, the request queue's Error, the mailbox's Error and finally the top-level
// Error. The facts must survive all five steps for the table's answers to hold.
Error send_failure(connection::SendMessage e) {
  return Error(mailbox::Error(request_queue::Error(channel_pool::Error(channel_pool::SendMessage(e)))));
}
Error heartbeat_send(connection::Send e) { return send_failure(connection::SendMessage(connection::SendHeartbeat(e))); }
Error request_receive(connection::Receive e) { return via_mailbox(mailbox::Error(connection::ReceiveRequest(e))); }
// The TaskError is wrapped in blocking_task::Error before the mailbox adds its own "Blocking task
// error" text, so the chains in the table start with that prefix.
Error blocking(blocking_task::TaskError e) { return via_mailbox(mailbox::Error(blocking_task::Error(e))); }

TEST(PeerError, ReconnectAndDuplicateTable) {
  // One value serves both the peer-ban error and the text expected from it, so the comparison
  // doesn't depend on how a tip is printed.
  const halvern_types::Tip tip{};
  struct Case {
    const char* name;
    Error error;
    bool may_reconnect;
    bool duplicate;
    std::string chain;
  };
  // Several rows come in contrasting pairs. The write to stream 3 with a version mismatch forbids
  // a redial, while the write to stream 4 with a default fault allows it. A close counts as a
  // duplicate only with code 1 and exactly "already connected": code 2, or the longer "already
  // connected to peer", gives false. The peer-ban chain shows the reason twice because it is part
  // of the task error's text and also its cause.
  const Case cases[] = {
      {"QUIC time-out", Error::connection(quic("timed out"), kTimedOut), true, false, "connection error: timed out"},
      {"QUIC version mismatch", Error::connection(quic("no version"), kVersionMismatch), false, false,
       "connection error: no version"},
      {"bad magic on a request", request_receive(connection::Receive::bad_magic({0, 0, 0, 0})), false, false,
       "Failed to receive request from peer: received incorrect magic: 00000000"},
      {"bad magic on a response", Error(connection::ReceiveResponse(connection::Receive::bad_magic({1, 2, 3, 0xff}))),
       false, false, "Failed to receive response from peer: received incorrect magic: 010203ff"},
      {"undecodable request", request_receive(connection::Receive::deserialize_message(quic("bad tag"))), false, false,
       "Failed to receive request from peer: failed to deserialize message: bad tag"},
      {"response over its cap",
       Error(connection::ReceiveResponse(connection::Receive::read_to_end(quic("too long"), QuicFault::stream()))), true,
       false, "Failed to receive response from peer: read to end error: too long"},
      {"magic read on a lost connection",
       request_receive(connection::Receive::read_magic(quic("lost"), kVersionMismatch)), false, false,
       "Failed to receive request from peer: failed to read magic bytes: lost"},
      {"response time-out", Error(connection::ReceiveResponse(connection::Receive::timeout())), true, false,
       "Failed to receive response from peer: timed out waiting for response"},
      {"heartbeat write, connection lost by version mismatch",
       heartbeat_send(connection::Send::write(3, quic("connection lost"), kVersionMismatch)), false, false,
       "Failed to send heartbeat: write error (3): connection lost"},
      {"request write, stream stopped",
       send_failure(connection::SendMessage(connection::SendRequest(connection::Send::write(4, quic("stopped"), {})))),
       true, false, "Failed to send request: write error (4): stopped"},
      {"closed stream", heartbeat_send(connection::Send::closed_stream(quic("closed"))), true, false,
       "Failed to send heartbeat: connection already closed: closed"},
      {"peer ban", blocking(blocking_task::TaskError::peer_ban(BanReason::bmm_verification_failed(tip))), false, false,
       "Blocking task error: peer should be banned; " + BanReason::bmm_verification_failed(tip).text() + ": " +
           BanReason::bmm_verification_failed(tip).text()},
      {"state failure in a blocking task", blocking(blocking_task::TaskError::state(quic("db"))), true, false,
       "Blocking task error: state error: db"},
      {"blocking task panicked",
       via_mailbox(mailbox::Error(blocking_task::Error::join(std::make_exception_ptr(platform::async::JoinError::cancelled())))),
       true, false, "Blocking task error: Failed to execute blocking task to completion: task was cancelled"},
      {"heartbeat time-out", via_mailbox(mailbox::Error::heartbeat_timeout()), true, false, "Heartbeat timeout"},
      {"send task cancelled",
       Error(mailbox::Error(request_queue::Error(channel_pool::Error(channel_pool::SendMessage(
           channel_pool::Task::request(std::make_exception_ptr(platform::async::JoinError::cancelled()))))))),
       true, false, "Send request task error: task was cancelled"},
      {"spawn failure", Error(mailbox::Error(request_queue::Error(channel_pool::Error(
                            channel_pool::SpawnTask(channel_pool::SpawnHeartbeatTask()))))),
       true, false, "Failed to spawn task to send heartbeat message: receiver dropped"},
      {"peer-response queue closed", via_mailbox(mailbox::Error(request_queue::Error::push_peer_response())), true,
       false, "Failed to push peer response"},
      {"duplicate close", Error::connection(quic("closed"), app_close(1, "already connected")), true, true,
       "connection error: closed"},
      {"duplicate close under a stream read", request_receive(connection::Receive::read_to_end(
                                                  quic("lost"), app_close(1, "already connected"))),
       true, true, "Failed to receive request from peer: read to end error: lost"},
      {"close with code 2", Error::connection(quic("closed"), app_close(2, "already connected")), true, false,
       "connection error: closed"},
      {"close with a longer reason", Error::connection(quic("closed"), app_close(1, "already connected to peer")),
       true, false, "connection error: closed"},
      {"missing peer state", Error::missing_peer_state(PeerStateId(PeerState{})), true, false,
       "missing peer state for id " + PeerStateId(PeerState{}).to_string()},
      {"queue closed", Error(request_queue::SendHeartbeat()), true, false, "Failed to add heartbeat to send queue"},
  };
  // The row name is streamed into each expectation, since a failure inside the loop would
  // otherwise not say which case broke.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.may_reconnect(), c.may_reconnect) << c.name;
    EXPECT_EQ(c.error.is_duplicate_connection(), c.duplicate) << c.name;
    EXPECT_EQ(platform::render_chain(c.error), c.chain) << c.name;
    // Thrown and caught, the error keeps its chain and answers.
    try {
      // Throwing copies the array element into a new exception object, so this also exercises the
      // copy constructor. The handler catches by the exact type, and the chain is rendered from
      // the exception_ptr instead of the object, which is the other way into render_chain().
      throw c.error;
    } catch (const Error& caught) {
      EXPECT_EQ(platform::render_chain(std::current_exception()), c.chain) << c.name;
      EXPECT_EQ(caught.may_reconnect(), c.may_reconnect) << c.name;
    }
  }
}

// Two transparent layers, the mailbox's and the top-level one, sit above connection::SendResponse.
// The text must come through them unchanged and appear once in the chain, while payload_as() must
// still reach each layer in turn.
TEST(PeerError, TransparentLayersShowTheInnerTextOnceAndKeepTheirPayloads) {
  const Error e = via_mailbox(mailbox::Error(connection::SendResponse(connection::Send::closed_stream(quic("gone")))));
  EXPECT_EQ(e.kind(), Error::Kind::Mailbox);
  EXPECT_EQ(e.text(), "Failed to send response");
  EXPECT_EQ(platform::render_chain(e), "Failed to send response: connection already closed: gone");
  const auto* mailbox_error = e.payload_as<mailbox::Error>();
  // ASSERT stops the test here on a null result, because the next line dereferences the pointer;
  // EXPECT would carry on into it.
  ASSERT_NE(mailbox_error, nullptr);
  EXPECT_EQ(mailbox_error->kind(), mailbox::Error::Kind::SendResponse);
  const auto* send_response = mailbox_error->payload_as<connection::SendResponse>();
  ASSERT_NE(send_response, nullptr);
  EXPECT_EQ(send_response->inner().kind(), connection::Send::Kind::ClosedStream);

  const Error magic = request_receive(connection::Receive::bad_magic({9, 8, 7, 6}));
  // Goes down through the mailbox error and the ReceiveRequest wrapper to the Receive itself. The
  // named object magic holds the payloads and stays in scope while the reference is in use.
  const auto& receive = magic.payload_as<mailbox::Error>()->payload_as<connection::ReceiveRequest>()->inner();
  EXPECT_EQ(receive.kind(), connection::Receive::Kind::BadMagic);
  EXPECT_EQ(receive.debug_string(), "BadMagic(09080706)");
}

TEST(PeerError, DebugFormsNameEachVariantWithItsPayload) {
  // Reading outward in, each layer contributes its variant name around its payload. Heartbeat
  // comes from connection::SendMessage and SendHeartbeat from the Wrapped class beneath it, so the
  // similar names are two separate layers. The same happens below, where ReceiveRequest appears
  // twice: once for the mailbox's kind and once for the wrapper.
  EXPECT_EQ(heartbeat_send(connection::Send::write(3, quic("lost"), {})).debug_string(),
            "Mailbox(RequestQueue(ChannelPool(SendMessage(Connection(Heartbeat(SendHeartbeat(Write { stream_id: 3, "
            "source: lost })))))))");
  EXPECT_EQ(request_receive(connection::Receive::bad_magic({0, 0, 0, 1})).debug_string(),
            "Mailbox(ReceiveRequest(ReceiveRequest(BadMagic(00000001))))");
  EXPECT_EQ(via_mailbox(mailbox::Error::heartbeat_timeout()).debug_string(), "Mailbox(HeartbeatTimeout)");
  EXPECT_EQ(Error::missing_peer_state(PeerStateId(PeerState{})).debug_string(),
            "MissingPeerState(" + PeerStateId(PeerState{}).debug_string() + ")");
  EXPECT_EQ(blocking(blocking_task::TaskError::peer_ban(BanReason::bmm_verification_failed({}))).debug_string(),
            "Mailbox(BlockingTask(Task(PeerBan(BmmVerificationFailed(" + platform::record::debug_string(halvern_types::Tip{}) + ")))))");
  // The payload here is not a PeerError, so only its text appears inside the variant name.
  EXPECT_EQ(Error::state(quic("disk full")).debug_string(), "State(disk full)");
}

// A std::nested_exception captures the exception being handled when it is default-constructed. The
// timeout is therefore built inside a catch block, where an unrelated error could slip in as its
// cause; both the null nested_ptr() and the one-part chain show that it did not.
TEST(PeerError, ACauselessErrorBuiltWhileHandlingAnotherHasNoCause) {
  try {
    throw std::runtime_error("unrelated");
  } catch (...) {
    const connection::Receive timeout = connection::Receive::timeout();
    EXPECT_EQ(timeout.nested_ptr(), nullptr);
    EXPECT_EQ(platform::render_chain(timeout), "timed out waiting for response");
  }
}

}  // namespace
}  // namespace halvern::net::peer::error
