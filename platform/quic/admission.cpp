// Admission of new incoming connections: the bounds on pending handshakes (in total and per
// source address) and the stateless Retry that validates a client's address before any state is
// kept for it.
#include "platform/quic/internal.hpp"

#include <ngtcp2/ngtcp2_crypto.h>

#include <cstring>

namespace platform::quic::detail {

namespace {

// The IP address of `sa` (without the port): what the per-source bound counts.
std::string source_key(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    return std::string(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof in6.sin6_addr);
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(sa);
  return std::string(reinterpret_cast<const char*>(&in4.sin_addr), sizeof in4.sin_addr);
}

}  // namespace

Core::Admission Core::admit_initial(const sockaddr_storage& from, socklen_t from_len, const ngtcp2_pkt_hd& hd,
                                    ngtcp2_cid& odcid, bool& validated) {
  const auto* remote = reinterpret_cast<const ngtcp2_sockaddr*>(&from);
  validated = false;
  odcid = hd.dcid;
  if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    // A token from a Retry of ours: it must name this address and be fresh. A forged or stale
    // one is ignored; the client's handshake then times out as it would against a lost Retry.
    if (ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, token_secret.data(), token_secret.size(),
                                         hd.version, remote, from_len, &hd.dcid,
                                         to_ns(config.retry_token_lifetime), now_ns()) != 0) {
      return Admission::Ignore;
    }
    validated = true;
  }
  if (!validated && handshakes >= config.retry_threshold) {
    ngtcp2_cid scid;
    scid.datalen = kCidLen;
    if (gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen) != 0) return Admission::Ignore;
    std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
    const auto token_len = ngtcp2_crypto_generate_retry_token(token, token_secret.data(), token_secret.size(),
                                                              hd.version, remote, from_len, &scid, &hd.dcid, now_ns());
    if (token_len < 0) return Admission::Ignore;
    std::uint8_t out[kMaxPacket];
    const auto n = ngtcp2_crypto_write_retry(out, sizeof out, hd.version, &hd.scid, &scid, &hd.dcid, token,
                                             static_cast<std::size_t>(token_len));
    if (n > 0) send(from, from_len, out, static_cast<std::size_t>(n));
    return Admission::Retried;
  }
  if (handshakes >= config.max_handshakes) return Admission::Ignore;
  auto it = handshakes_by_source.find(source_key(from));
  if (it != handshakes_by_source.end() && it->second >= config.max_handshakes_per_source) return Admission::Ignore;
  return Admission::Admit;
}

void Core::handshake_started(Conn& c, const sockaddr_storage& from) {
  c.handshaking = true;
  c.handshake_source = source_key(from);
  ++handshakes;
  ++handshakes_by_source[c.handshake_source];
}

void Core::handshake_done(Conn& c) {
  std::lock_guard lock(mutex);
  if (!c.handshaking) return;
  c.handshaking = false;
  --handshakes;
  auto it = handshakes_by_source.find(c.handshake_source);
  if (it != handshakes_by_source.end() && --it->second == 0) handshakes_by_source.erase(it);
}

}  // namespace platform::quic::detail
