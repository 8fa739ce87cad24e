/*
 * Checks that the facts read from a QUIC error survive the wrappers on the way up to the top-level
 * Error. Three helpers build the chain for a read failure, a write failure and a plain connection
 * error. One table then runs them against the expected reconnect and duplicate answers.
 */
#include "lib/net/peer/error/quic_fault.hpp"

#include <gtest/gtest.h>

#include "lib/net/peer/error/error.hpp"

namespace halvern::net::peer::error {
namespace {

using platform::quic::ConnectionError;
using platform::quic::ReadError;
using platform::quic::WriteError;

// The connection error as the net task sees it after a request read failed on it.
Error after_read(const ReadError& e) {
  // The fault is handed over beside the pointer, since facts_of gives only the defaults for an
  // error that is no PeerError.
  return Error(connection::ReceiveResponse(connection::Receive::read_to_end(std::make_exception_ptr(e), quic_fault(e))));
}
Error after_write(const WriteError& e) {
  const connection::SendRequest sent(connection::Send::write(0, std::make_exception_ptr(e), quic_fault(e)));
  // The longest path: the failed write passes through the request, message, pool, queue and
  // mailbox errors before it reaches Error.
  const channel_pool::Error pool{channel_pool::SendMessage(connection::SendMessage(sent))};
  return Error(mailbox::Error(request_queue::Error(pool)));
}
Error on_connection(const ConnectionError& e) { return Error::connection(std::make_exception_ptr(e), quic_fault(e)); }

TEST(QuicFault, ReconnectAndDuplicateFromQuicErrors) {
  struct Case {
    const char* name;
    Error error;
    bool may_reconnect;
    bool duplicate;
  };
  // The expected values are reconnect, then duplicate. The duplicate rule is narrowed from several
  // sides: the right reason under a transport close with code 10, the right reason with code 2,
  // and code 1 with a reason one byte short (16 instead of 17). Rows expecting true, false equal
  // the default facts, so the other rows are the ones that prove a fact got through.
  const Case cases[] = {
      {"time-out", on_connection(ConnectionError::timed_out()), true, false},
      {"version mismatch", on_connection(ConnectionError::version_mismatch()), false, false},
      {"protocol violation", on_connection(ConnectionError::transport_error("bad frame")), false, false},
      {"peer's transport closed", on_connection(ConnectionError::connection_closed(10, "already connected")), true, false},
      {"duplicate close", on_connection(ConnectionError::application_closed(1, "already connected")), true, true},
      {"code 2 is no duplicate", on_connection(ConnectionError::application_closed(2, "already connected")), true, false},
      {"other reason is no duplicate", on_connection(ConnectionError::application_closed(1, "already connecte")), true,
       false},
      {"reset", on_connection(ConnectionError::reset()), true, false},
      {"read, stream reset", after_read(ReadError::reset(7)), true, false},
      {"read, over the limit", after_read(ReadError::too_long()), true, false},
      {"read, connection lost to a version mismatch",
       after_read(ReadError::connection_lost(ConnectionError::version_mismatch())), false, false},
      {"read, connection closed as duplicate",
       after_read(ReadError::connection_lost(ConnectionError::application_closed(1, "already connected"))), true, true},
      {"write, stopped", after_write(WriteError::stopped(0)), true, false},
      {"write, timed out", after_write(WriteError::timed_out()), true, false},
      {"write, protocol violation",
       after_write(WriteError::connection_lost(ConnectionError::transport_error("flow control"))), false, false},
      {"write, duplicate", after_write(WriteError::connection_lost(ConnectionError::application_closed(1, "already connected"))),
       true, true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same two expectations.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.may_reconnect(), c.may_reconnect);
    EXPECT_EQ(c.error.is_duplicate_connection(), c.duplicate);
  }
}

}  // namespace
}  // namespace halvern::net::peer::error
