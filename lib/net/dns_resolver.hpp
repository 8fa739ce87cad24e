// Host-name look-ups for peer addresses, through Asio's resolver (the operating system's
// resolver configuration), each bounded by a time-out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/async/time.hpp"
#include "types/net/peer.hpp"

namespace halvern::net {

class DnsResolver {
 public:
  // Look-ups run on `executor`; each gives up after `timeout` of `clock`.
  DnsResolver(boost::asio::any_io_executor executor, std::shared_ptr<platform::async::Clock> clock,
              platform::async::Duration timeout);
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  // The addresses `host` resolves to (IPv4 and IPv6), in the resolver's order, each once; an
  // IP literal needs no query. Throws the resolver's boost::system::system_error, or
  // platform::async::TimedOut.
  boost::asio::awaitable<std::vector<halvern_types::net::peer::IpAddr>> lookup(const std::string& host);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvern::net
