#include "lib/net/dns_resolver.hpp"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halvern::net {

using halvern_types::net::peer::IpAddr;
using halvern_types::net::peer::Ipv4;
using halvern_types::net::peer::Ipv6;

struct DnsResolver::Impl {
  boost::asio::any_io_executor executor;
  std::shared_ptr<platform::async::Clock> clock;
  platform::async::Duration timeout;
};

DnsResolver::DnsResolver(boost::asio::any_io_executor executor, std::shared_ptr<platform::async::Clock> clock,
                         platform::async::Duration timeout)
    : impl_(std::make_unique<Impl>(Impl{std::move(executor), std::move(clock), timeout})) {}

DnsResolver::~DnsResolver() = default;

namespace {

boost::asio::awaitable<std::vector<IpAddr>> resolve(boost::asio::any_io_executor executor, std::string host) {
  // A resolver per look-up: concurrent look-ups never share one, and cancelling one (the
  // time-out) cancels only its own query.
  boost::asio::ip::tcp::resolver resolver(executor);
  auto results = co_await resolver.async_resolve(host, "", boost::asio::use_awaitable);
  std::vector<IpAddr> out;
  for (const auto& entry : results) {
    const auto ip = entry.endpoint().address();
    IpAddr addr = ip.is_v4() ? IpAddr(Ipv4(ip.to_v4().to_bytes())) : IpAddr(Ipv6(ip.to_v6().to_bytes()));
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(addr);
  }
  co_return out;
}

}  // namespace

boost::asio::awaitable<std::vector<IpAddr>> DnsResolver::lookup(const std::string& host) {
  // Bound before awaiting: g++ 12 may destroy owning temporaries of a co_await expression twice.
  auto op = platform::async::timeout(*impl_->clock, impl_->timeout, resolve(impl_->executor, host));
  co_return co_await std::move(op);
}

}  // namespace halvern::net
