// Hostile-client support for tests of the endpoint: real client Initials (a ClientHello each,
// fresh connection IDs) captured once, then sent from many loopback source addresses by a
// client that never answers, as a flood of forged Initials would arrive.
#pragma once

#include <arpa/inet.h>
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/quic/endpoint.hpp"

namespace platform::quic::testing {

// A blocking UDP socket bound to `ip` (any port), whose receives give up after `wait`.
class UdpSocket {
 public:
  UdpSocket(const std::string& ip, Duration wait) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    if (fd_ < 0) platform::fatal("cannot open a UDP socket");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) platform::fatal("cannot bind " + ip);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpSocket() { ::close(fd_); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  SocketAddress address() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return {boost::asio::ip::make_address(text), ntohs(sa.sin_port)};
  }
  void send_to(const Bytes& data, const SocketAddress& to) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port);
    ::inet_pton(AF_INET, to.ip.to_string().c_str(), &sa.sin_addr);
    (void)::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // The next datagram; empty after the wait.
  Bytes receive() const {
    Bytes buffer(65536);
    const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }

 private:
  int fd_;
};

// `n` distinct client Initials: a throwaway client endpoint dials a capturing socket `n` times;
// the first datagram of each dial is kept.
inline std::vector<Bytes> capture_initials(boost::asio::any_io_executor executor, std::size_t n) {
  UdpSocket capture("127.0.0.1", std::chrono::seconds(10));
  // A dropped dial leaves the table when the endpoint's thread gets to it, which on a loaded
  // machine can be after the next thousand dials: the table holds them all.
  Config config;
  config.max_connections = n + 1;
  Endpoint client(executor, {boost::asio::ip::make_address("127.0.0.1"), 0}, config, std::nullopt);
  std::vector<Bytes> initials;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < n; ++i) {
    // Dropped once its Initial is kept: it closes, so no retransmission crowds the socket.
    Connection dial = client.connect(capture.address(), "localhost");
    // The first datagram of a new connection ID (the close of an earlier one is skipped).
    for (int tries = 0; tries < 64; ++tries) {
      Bytes datagram = capture.receive();
      if (datagram.empty()) platform::fatal("no Initial came from the client");
      ngtcp2_version_cid vc;
      if (ngtcp2_pkt_decode_version_cid(&vc, datagram.data(), datagram.size(), 16) != 0) continue;
      if (!seen.insert(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen)).second) continue;
      initials.push_back(std::move(datagram));
      break;
    }
  }
  client.close();
  return initials;
}

// Sends the Initials to `target` from 127.0.0.2 on, `per_source` of them from each address,
// one at a time, waiting up to `answer_wait` for each one's answer and never answering in turn.
// How many drew an answer.
inline std::size_t flood_initials(const std::vector<Bytes>& initials, const SocketAddress& target,
                                  std::size_t per_source, Duration answer_wait) {
  std::size_t answered = 0;
  for (std::size_t first = 0; first < initials.size(); first += per_source) {
    const std::size_t source = 2 + first / per_source;
    UdpSocket socket("127." + std::to_string(source >> 16 & 0xff) + "." + std::to_string(source >> 8 & 0xff) + "." +
                         std::to_string(source & 0xff),
                     answer_wait);
    for (std::size_t i = first; i < initials.size() && i < first + per_source; ++i) {
      socket.send_to(initials[i], target);
      if (!socket.receive().empty()) ++answered;
    }
  }
  return answered;
}

}  // namespace platform::quic::testing
