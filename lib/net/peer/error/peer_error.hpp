// The common ground of a peer connection's errors.
//
// Every peer error is a value that carries its cause: it derives from std::nested_exception, so
// it can be stored, copied, thrown as it is and shown with its whole cause chain
// (platform::render_chain) whether or not it was ever thrown. A variant with its own text has
// its payload as the nested cause; a transparent variant shows its payload's text and continues
// with the payload's cause. The payload itself stays reachable (`payload_as`) either way.
//
// The net task asks two questions of the error a connection ended with: may the peer be dialled
// again, and did the peer refuse the connection as a duplicate. Both answers are fixed when an
// error is built: the QUIC failure at the bottom of a chain decides them (`QuicFault`) and every
// wrapper derives its own from its payload's.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace halvern::net::peer::error {

// The application close with which a node refuses a second connection between the same two
// nodes: code 1 and exactly these 17 reason bytes.
inline constexpr uint64_t kDuplicateConnectionCode = 1;
inline constexpr std::string_view kDuplicateConnectionReason = "already connected";

// What the reconnect policy reads from a QUIC failure carried as a cause: a connection error by
// its kind, a stream read or write failure by the connection error it carries (when the whole
// connection was lost), else as a stream failure.
struct QuicFault {
  bool may_reconnect = true;  // false after a version mismatch or a QUIC protocol violation
  bool duplicate = false;     // the peer's application closed it as a duplicate (see above)

  // A stream read or write failure that did not lose the connection.
  static QuicFault stream() { return {}; }
  // A connection error. `protocol_fault`: a version mismatch, or this endpoint found the peer
  // violating the protocol. `application_close`: the code and reason bytes when the peer's
  // application closed the connection.
  static QuicFault connection(bool protocol_fault,
                              std::optional<std::pair<uint64_t, std::string_view>> application_close);
};

class PeerError : public platform::Error, public std::nested_exception {
 public:
  // The error this variant holds (its source, or what a transparent variant shows); null for a
  // variant without one.
  const std::exception_ptr& payload() const noexcept { return payload_; }

  // The debug form: the variant's name, then its payload's debug form in parentheses (another
  // module's error shows its text); a variant without payload is its name alone.
  virtual std::string debug_string() const;

  // The payload as a T, or null when there is none or it is not a T. Valid while this error is.
  template <class T>
  const T* payload_as() const noexcept {
    if (!payload_) return nullptr;
    try {
      std::rethrow_exception(payload_);
    } catch (const T& held) {
      return &held;
    } catch (...) {
    }
    return nullptr;
  }

 protected:
  struct Facts {
    bool may_reconnect = true;
    bool duplicate = false;
  };

  // Own text, with `payload` (if any) as the nested cause.
  PeerError(std::string text, std::exception_ptr payload, Facts facts);
  // Transparent over `payload`, which must be set.
  PeerError(Transparent, std::exception_ptr payload, Facts facts);
  PeerError(const PeerError&) = default;
  PeerError& operator=(const PeerError&) = default;
  ~PeerError() override = default;

  // The name of this error's variant (or of its type, for a type without variants).
  virtual std::string_view variant_name() const = 0;

  bool may_reconnect() const noexcept { return facts_.may_reconnect; }
  bool duplicate() const noexcept { return facts_.duplicate; }
  static Facts from(QuicFault fault) { return {fault.may_reconnect, fault.duplicate}; }
  // A peer error's own facts; the defaults (reconnect, no duplicate) for any other error.
  static Facts facts_of(const std::exception_ptr& error);
  static Facts facts_of(const PeerError& error) { return error.facts_; }
  // `inner`'s facts with reconnecting allowed whatever `inner` says.
  static Facts reconnect(const Facts& inner) { return {true, inner.duplicate}; }

 private:
  std::exception_ptr payload_;
  Facts facts_;
};

// The text an error shows: its own for platform errors, what() otherwise.
std::string text_of(const std::exception_ptr& error);

}  // namespace halvern::net::peer::error
