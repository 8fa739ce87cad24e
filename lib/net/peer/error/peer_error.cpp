/*
 * Builds a peer error from two parts: the nested cause and the reconnect facts. Both constructors
 * overwrite the std::nested_exception base, because that class can only capture the exception
 * being handled at the moment. The reading functions go the other way and rethrow a stored pointer
 * to learn its dynamic type.
 */
#include "lib/net/peer/error/peer_error.hpp"

#include "lib/net/peer/ban_reason.hpp"

namespace halvern::net::peer::error {

namespace {

// Built during static initialisation, when no exception is being handled: holds no cause.
const std::nested_exception kNoCause;

// A nested_exception whose cause is `cause`.
std::nested_exception nested_over(const std::exception_ptr& cause) {
  // Default-constructing here instead would capture whatever exception is being handled when an
  // error is built inside a catch block.
  if (!cause) return kNoCause;
  try {
    std::rethrow_exception(cause);
  } catch (...) {
    return std::nested_exception();
  }
}

// What a transparent error over `inner` nests: the error whose text it shows. A transparent
// inner error already nests that one.
std::exception_ptr continuation(const std::exception_ptr& inner) {
  try {
    std::rethrow_exception(inner);
  } catch (const platform::Error& e) {
    // With A transparent over B and B transparent over C, B nests C, so A nests C as well rather
    // than B.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    if (e.transparent() && nested) return nested->nested_ptr();
  } catch (...) {
  }
  return inner;
}

}  // namespace

QuicFault QuicFault::connection(bool protocol_fault,
                                std::optional<std::pair<uint64_t, std::string_view>> application_close) {
  QuicFault fault;
  fault.may_reconnect = !protocol_fault;
  // Code and reason must both match. The result leaves may_reconnect alone, so a duplicate close
  // still allows reconnecting.
  fault.duplicate = application_close && application_close->first == kDuplicateConnectionCode &&
                    application_close->second == kDuplicateConnectionReason;
  return fault;
}

PeerError::PeerError(std::string text, std::exception_ptr payload, Facts facts)
    : platform::Error(std::move(text)), payload_(std::move(payload)), facts_(facts) {
  // Reads the member, since the parameter has been moved from.
  static_cast<std::nested_exception&>(*this) = nested_over(payload_);
}

// Bases are initialised before members, so text_of reads the parameter before payload_ takes it by
// move.
PeerError::PeerError(Transparent, std::exception_ptr payload, Facts facts)
    : platform::Error(Transparent{}, text_of(payload)), payload_(std::move(payload)), facts_(facts) {
  static_cast<std::nested_exception&>(*this) = nested_over(continuation(payload_));
}

PeerError::Facts PeerError::facts_of(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const PeerError& e) {
    return e.facts_;
  } catch (...) {
  }
  return {};
}

std::string PeerError::debug_string() const {
  std::string out(variant_name());
  if (!payload_) return out;
  try {
    std::rethrow_exception(payload_);
  } catch (const PeerError& e) {
    return out + "(" + e.debug_string() + ")";
  } catch (const BanReason& e) {
    return out + "(" + e.debug_string() + ")";
  } catch (...) {
  }
  return out + "(" + text_of(payload_) + ")";
}

std::string text_of(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return platform::current_exception_text();
  }
}

}  // namespace halvern::net::peer::error
