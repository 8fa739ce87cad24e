/*
 * Builds the error types of the networking code, each with a kind, a readable text and a debug
 * string. Fixed wording comes from one table per type, and the names in debug strings come from a
 * parallel array indexed by kind. Factories either return an error for the caller to throw, often
 * nested over its cause, or throw by themselves. The latter make transparent wrappers, which
 * repeat the text of the error they wrap and add only their own kind. Details such as addresses
 * are stored when the error is built, since debug strings are made from them later.
 */
#include "lib/net/error.hpp"

#include <exception>

#include "lib/util/db/version.hpp"
#include "platform/error/nest.hpp"
#include "platform/error/texts.hpp"

namespace halvern::net::error {

namespace {

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The {} marks are filled in order by format. A new kind needs an entry here and a name in the
// array below, with both counts raised.
constexpr platform::TextTable<ResolvePeerAddress::Kind, 2> kResolveTexts({
    {ResolvePeerAddress::Kind::Net, "{}"},
    {ResolvePeerAddress::Kind::NoIpAddrs, "unable to resolve host for domain ({})"},
});
// Must follow the order of the enum, as name_of looks names up by position. A count larger than
// the list would compile and leave empty names at the end.
constexpr std::array<std::string_view, 2> kResolveNames = {"Net", "NoIpAddrs"};

constexpr platform::TextTable<ConnectPeer::Kind, 7> kConnectTexts({
    {ConnectPeer::Kind::AlreadyConnected, "already connected to peer at {}"},
    {ConnectPeer::Kind::DbCommit, "failed to commit db write txn"},
    {ConnectPeer::Kind::DbPut, "database error"},
    {ConnectPeer::Kind::DbWriteTxn, "failed to create db write txn"},
    {ConnectPeer::Kind::QuicConnect, "QUIC connect error"},
    {ConnectPeer::Kind::UnspecfiedPeerIP, "unspecified peer ip address (cannot connect to '{}')"},
    {ConnectPeer::Kind::Banned, "peer ip address {} is banned"},
});
constexpr std::array<std::string_view, 7> kConnectNames = {
    "AlreadyConnected", "DbCommit", "DbPut", "DbWriteTxn", "QuicConnect", "UnspecfiedPeerIP", "Banned"};

constexpr platform::TextTable<DialKnownPeer::Kind, 2> kDialTexts({
    {DialKnownPeer::Kind::ConnectPeer, "failed to connect to peer"},
    {DialKnownPeer::Kind::DnsResolve, "DNS resolution for hostname failed"},
});
constexpr std::array<std::string_view, 2> kDialNames = {"ConnectPeer", "DnsResolve"};

constexpr platform::TextTable<FatalAcceptConnection::Kind, 2> kFatalTexts({
    {FatalAcceptConnection::Kind::Db, "{}"},
    {FatalAcceptConnection::Kind::ServerEndpointClosed, "server endpoint closed"},
});
constexpr std::array<std::string_view, 2> kFatalNames = {"Db", "ServerEndpointClosed"};

// An AlreadyConnected error takes its text from the inner error instead of this table, so the
// wording here and in AlreadyConnected's constructor should stay the same.
constexpr platform::TextTable<JfyiAcceptConnection::Kind, 2> kJfyiTexts({
    {JfyiAcceptConnection::Kind::AlreadyConnected, "already connected to peer at {}"},
    {JfyiAcceptConnection::Kind::Connection, "connection error (remote address: {})"},
});
constexpr std::array<std::string_view, 2> kJfyiNames = {"AlreadyConnected", "Connection"};

constexpr platform::TextTable<Error::Kind, 19> kErrorTexts({
    {Error::Kind::AcceptConnection, "{}"},
    {Error::Kind::AcceptError, "accept error"},
    {Error::Kind::AlreadyConnected, "already connected to peer at {}"},
    {Error::Kind::Encoding, "encoding error"},
    {Error::Kind::BuildDnsResolver, "failed to build DNS resolver"},
    {Error::Kind::ConnectPeer, "failed to connect to peer ({})"},
    {Error::Kind::ConfigureClient, "failed to configure p2p client"},
    {Error::Kind::Db, "{}"},
    {Error::Kind::DbEnv, "Database env error"},
    {Error::Kind::DbWrite, "Database write error"},
    {Error::Kind::IncompatibleVersion, "{}"},  // the version rule's own text
    {Error::Kind::Quic, "QUIC error"},
    {Error::Kind::MissingPeerConnection, "peer connection not found for {}"},
    {Error::Kind::PeerConnection, "peer connection"},
    {Error::Kind::QuicTls, "QUIC TLS configuration error"},
    {Error::Kind::CertGen, "certificate generation error"},
    {Error::Kind::ReadToEnd, "read to end error"},
    {Error::Kind::SendDatagram, "send datagram error"},
    {Error::Kind::Write, "write error"},
});
// Nineteen names in the order of Error::Kind. Swapping two would compile and only show as wrong
// debug strings.
constexpr std::array<std::string_view, 19> kNames = {
    "AcceptConnection", "AcceptError",    "AlreadyConnected", "Encoding",     "BuildDnsResolver",
    "ConnectPeer",      "ConfigureClient", "Db",               "DbEnv",        "DbWrite",
    "IncompatibleVersion", "Quic",        "MissingPeerConnection", "PeerConnection", "QuicTls",
    "CertGen",          "ReadToEnd",      "SendDatagram",     "Write"};

// Uses the kind's numeric value as the index with no range check, so the enum must count up from
// zero and have a name for every value.
template <class Kind, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, Kind kind) {
  return names[static_cast<std::size_t>(kind)];
}

// Throws `outer` as a transparent wrapper of `inner`, which is thrown first so that the
// wrapper nests over it.
template <class Outer, class Inner>
[[noreturn]] void throw_transparent_over(const Inner& inner, Outer outer) {
  platform::throw_nested_over(std::move(outer), inner);
}

}  // namespace

// --- AlreadyConnected ---

AlreadyConnected::AlreadyConnected(SocketAddr addr)
    : platform::Error(platform::fill("already connected to peer at {}", {addr.to_string()})), addr_(addr) {}

// Other errors put this string inside their own, which is why a wrapped duplicate prints as
// AlreadyConnected(AlreadyConnected(...)).
std::string AlreadyConnected::debug_string() const { return "AlreadyConnected(" + addr_.to_string() + ")"; }

// --- ResolvePeerAddress ---

ResolvePeerAddress::ResolvePeerAddress(Kind kind, std::string text, std::string domain)
    : platform::Error(std::move(text)), kind_(kind), domain_(std::move(domain)) {}

// Call it only from a catch handler: both the text and the nested cause come from the exception
// being handled. The constructor used here takes no kind, so the kind is set afterwards.
void ResolvePeerAddress::rethrow_net() {
  ResolvePeerAddress outer(Transparent{}, platform::current_exception_text());
  outer.kind_ = Kind::Net;
  platform::rethrow_transparent(std::move(outer));
}

ResolvePeerAddress ResolvePeerAddress::no_ip_addrs(std::string domain) {
  // Formatted in a statement of its own, before `domain` is moved from. In one argument list the
  // move could happen first and leave the text without its domain.
  std::string text = kResolveTexts.format(Kind::NoIpAddrs, {domain});
  return ResolvePeerAddress(Kind::NoIpAddrs, std::move(text), std::move(domain));
}

// For the domain localhost this gives NoIpAddrs { domain: "localhost" }, while a Net error shows
// the wrapped text in round brackets.
std::string ResolvePeerAddress::debug_string() const {
  if (kind_ == Kind::NoIpAddrs) return "NoIpAddrs { domain: " + in_quotes(domain_) + " }";
  return std::string(name_of(kResolveNames, kind_)) + "(" + text() + ")";
}

// --- ConnectPeer ---

ConnectPeer::ConnectPeer(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}

// Copies the inner text, so both errors read the same, and keeps the address for debug_string.
ConnectPeer ConnectPeer::already_connected(const AlreadyConnected& inner) {
  ConnectPeer e(Kind::AlreadyConnected, inner.text());
  e.addr_ = inner.addr();
  return e;
}
ConnectPeer ConnectPeer::db_commit() { return ConnectPeer(Kind::DbCommit, kConnectTexts.format(Kind::DbCommit)); }
ConnectPeer ConnectPeer::db_put() { return ConnectPeer(Kind::DbPut, kConnectTexts.format(Kind::DbPut)); }
ConnectPeer ConnectPeer::db_write_txn() {
  return ConnectPeer(Kind::DbWriteTxn, kConnectTexts.format(Kind::DbWriteTxn));
}
// Says only that the QUIC connect failed. The reason is in the exception that connect_peer nests
// beneath it.
ConnectPeer ConnectPeer::quic_connect() {
  return ConnectPeer(Kind::QuicConnect, kConnectTexts.format(Kind::QuicConnect));
}
ConnectPeer ConnectPeer::unspecified_peer_ip(const IpAddr& ip) {
  ConnectPeer e(Kind::UnspecfiedPeerIP, kConnectTexts.format(Kind::UnspecfiedPeerIP, {halvern_types::net::peer::to_string(ip)}));
  e.ip_ = ip;
  return e;
}
// The address goes into the text and is also kept in ip_, since debug_string prints the bare
// address and not the sentence.
ConnectPeer ConnectPeer::banned(const IpAddr& ip) {
  ConnectPeer e(Kind::Banned, kConnectTexts.format(Kind::Banned, {halvern_types::net::peer::to_string(ip)}));
  e.ip_ = ip;
  return e;
}

// Only the kinds that carry an address print one. addr_ belongs to AlreadyConnected and ip_ to the
// two IP kinds, so a new kind with data needs a case here or it shows just its name.
std::string ConnectPeer::debug_string() const {
  const std::string name(name_of(kConnectNames, kind_));
  switch (kind_) {
    case Kind::AlreadyConnected:
      return name + "(AlreadyConnected(" + addr_.to_string() + "))";
    case Kind::UnspecfiedPeerIP:
    case Kind::Banned:
      return name + "(" + halvern_types::net::peer::to_string(ip_) + ")";
    default:
      return name;
  }
}

// --- DialKnownPeer ---

DialKnownPeer::DialKnownPeer(Kind kind) : platform::Error(kDialTexts.format(kind)), kind_(kind) {}
// Neither kind names the peer or the cause. dial_known_peer nests the cause beneath, and
// dial_known_peers logs the full chain along with the peer's address.
DialKnownPeer DialKnownPeer::connect_peer() { return DialKnownPeer(Kind::ConnectPeer); }
DialKnownPeer DialKnownPeer::dns_resolve() { return DialKnownPeer(Kind::DnsResolve); }
std::string DialKnownPeer::debug_string() const { return std::string(name_of(kDialNames, kind_)); }

// --- Accepting ---

FatalAcceptConnection::FatalAcceptConnection(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}

// Like rethrow_net, this needs an exception in flight, as it takes over that exception's text.
void FatalAcceptConnection::rethrow_db() {
  platform::rethrow_transparent(FatalAcceptConnection(Transparent{}, platform::current_exception_text()));
}
FatalAcceptConnection FatalAcceptConnection::server_endpoint_closed() {
  return FatalAcceptConnection(Kind::ServerEndpointClosed, kFatalTexts.format(Kind::ServerEndpointClosed));
}
std::string FatalAcceptConnection::debug_string() const {
  if (kind_ == Kind::Db) return "Db(" + text() + ")";
  return std::string(name_of(kFatalNames, kind_));
}

JfyiAcceptConnection::JfyiAcceptConnection(Kind kind, std::string text, SocketAddr addr)
    : platform::Error(std::move(text)), kind_(kind), addr_(addr) {}

// Takes text and address from the inner error, so nothing has to be formatted again.
JfyiAcceptConnection JfyiAcceptConnection::already_connected(const AlreadyConnected& inner) {
  return JfyiAcceptConnection(Kind::AlreadyConnected, inner.text(), inner.addr());
}
// The text names only the remote address; what went wrong on the connection has to come from a
// nested exception.
JfyiAcceptConnection JfyiAcceptConnection::connection(const SocketAddr& remote_address) {
  return JfyiAcceptConnection(Kind::Connection,
                              kJfyiTexts.format(Kind::Connection, {remote_address.to_string()}), remote_address);
}
// The doubled name in the first case shows the inner AlreadyConnected error inside the kind of the
// same name. The other kind prints its address as a named field.
std::string JfyiAcceptConnection::debug_string() const {
  if (kind_ == Kind::AlreadyConnected) return "AlreadyConnected(AlreadyConnected(" + addr_.to_string() + "))";
  return std::string(name_of(kJfyiNames, kind_)) + " { remote_address: " + addr_.to_string() + " }";
}

// For use while `inner` is the exception being handled. Its debug string is copied now, because
// the wrapper keeps text and not the inner object.
void AcceptConnection::rethrow_fatal(const FatalAcceptConnection& inner) {
  platform::rethrow_transparent(AcceptConnection(Kind::Fatal, inner.text(), inner.debug_string()));
}
void AcceptConnection::rethrow_jfyi(const JfyiAcceptConnection& inner) {
  platform::rethrow_transparent(AcceptConnection(Kind::Jfyi, inner.text(), inner.debug_string()));
}
// The counterpart for an `inner` that has not been thrown yet: it is thrown first so that the
// wrapper has something to nest over. Using the rethrow form without an active exception would
// leave nothing to wrap.
void AcceptConnection::throw_fatal(const FatalAcceptConnection& inner) {
  throw_transparent_over(inner, AcceptConnection(Kind::Fatal, inner.text(), inner.debug_string()));
}
void AcceptConnection::throw_jfyi(const JfyiAcceptConnection& inner) {
  throw_transparent_over(inner, AcceptConnection(Kind::Jfyi, inner.text(), inner.debug_string()));
}
// Adds the outer layer to the stored string, so a closed endpoint reads
// Fatal(ServerEndpointClosed).
std::string AcceptConnection::debug_string() const {
  return std::string(kind_ == Kind::Fatal ? "Fatal(" : "Jfyi(") + inner_debug_ + ")";
}

// --- Error ---

Error::Error(Kind kind, std::string text, std::string fields)
    : platform::Error(std::move(text)), kind_(kind), fields_(std::move(fields)) {}

// Both rethrow functions must run inside a catch handler. They leave fields_ unset, and
// debug_string then falls back to the wrapped text.
void Error::rethrow_accept_connection() {
  platform::rethrow_transparent(Error(Kind::AcceptConnection, Transparent{}, platform::current_exception_text()));
}
void Error::rethrow_db() {
  platform::rethrow_transparent(Error(Kind::Db, Transparent{}, platform::current_exception_text()));
}

Error Error::accept_error() { return Error(Kind::AcceptError, kErrorTexts.format(Kind::AcceptError)); }
// Stores the inner debug string as fields_, which debug_string puts in brackets after the kind's
// name.
Error Error::already_connected(const AlreadyConnected& inner) {
  return Error(Kind::AlreadyConnected, inner.text(), inner.debug_string());
}
Error Error::encoding() { return Error(Kind::Encoding, kErrorTexts.format(Kind::Encoding)); }
Error Error::build_dns_resolver() { return Error(Kind::BuildDnsResolver, kErrorTexts.format(Kind::BuildDnsResolver)); }
// The peer's address appears twice: in the readable text, and as a named field for the debug
// string.
Error Error::connect_peer(const Address& peer_addr) {
  return Error(Kind::ConnectPeer, kErrorTexts.format(Kind::ConnectPeer, {peer_addr.to_string()}),
               "peer_addr: " + peer_addr.to_string());
}
Error Error::configure_client() { return Error(Kind::ConfigureClient, kErrorTexts.format(Kind::ConfigureClient)); }
Error Error::db_env() { return Error(Kind::DbEnv, kErrorTexts.format(Kind::DbEnv)); }
Error Error::db_write() { return Error(Kind::DbWrite, kErrorTexts.format(Kind::DbWrite)); }
Error Error::incompatible_version(halvern_types::Version version, std::filesystem::path db_path) {
  // The text comes from the database layer's own rule error, so a version mismatch reads the same
  // wherever it is reported.
  const util::db::IncompatibleVersion rule(version.major, version.minor, version.patch, db_path);
  Error e(Kind::IncompatibleVersion, rule.text(),
          "version: " + version.to_string() + ", db_path: " + in_quotes(db_path.string()));
  e.version_ = version;
  // Moved last, because the rule and the fields string above both still read the path.
  e.db_path_ = std::move(db_path);
  return e;
}
Error Error::quic() { return Error(Kind::Quic, kErrorTexts.format(Kind::Quic)); }
// fields_ holds the bare address, so the debug string is MissingPeerConnection(...) with only the
// address inside.
Error Error::missing_peer_connection(const SocketAddr& addr) {
  return Error(Kind::MissingPeerConnection, kErrorTexts.format(Kind::MissingPeerConnection, {addr.to_string()}),
               addr.to_string());
}
Error Error::peer_connection() { return Error(Kind::PeerConnection, kErrorTexts.format(Kind::PeerConnection)); }
Error Error::quic_tls() { return Error(Kind::QuicTls, kErrorTexts.format(Kind::QuicTls)); }
Error Error::cert_gen() { return Error(Kind::CertGen, kErrorTexts.format(Kind::CertGen)); }
Error Error::read_to_end() { return Error(Kind::ReadToEnd, kErrorTexts.format(Kind::ReadToEnd)); }
Error Error::send_datagram() { return Error(Kind::SendDatagram, kErrorTexts.format(Kind::SendDatagram)); }
Error Error::write() { return Error(Kind::Write, kErrorTexts.format(Kind::Write)); }

// The order of the checks matters. The two kinds with named fields get braces first, then other
// stored details get round brackets, then a transparent wrapper shows the text it repeats. What
// remains is a bare name, such as DbEnv.
std::string Error::debug_string() const {
  const std::string name(name_of(kNames, kind_));
  if (kind_ == Kind::ConnectPeer || kind_ == Kind::IncompatibleVersion) return name + " { " + fields_ + " }";
  if (!fields_.empty()) return name + "(" + fields_ + ")";
  if (transparent()) return name + "(" + text() + ")";
  return name;
}

}  // namespace halvern::net::error
