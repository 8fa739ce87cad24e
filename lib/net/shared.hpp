// What every copy of a `Net` shares. Internal to the net module's sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>

#include "lib/net/ban_list.hpp"
#include "lib/net/dns_resolver.hpp"
#include "lib/net/net.hpp"
#include "lib/net/server_endpoint.hpp"

namespace halvern::net::detail {

// The stored form of a peer address: unit values.
struct EmptyValueCodec {
  // Encodes to no bytes, and decode ignores its input: an address is known simply because its key
  // is present.
  static platform::codec::ByteView encode(const platform::async::Unit&) { return {}; }
  static platform::async::Unit decode(platform::codec::ByteView) { return {}; }
};
using KnownPeers = util::db::Database<Address, platform::async::Unit, util::db::DefaultCodec<Address>, EmptyValueCodec>;
using NetVersion = util::db::Database<util::db::UnitKey, halvern_types::Version>;

struct ActivePeer {
  peer::ConnectionHandle handle;
  bool inbound = false;
};

// Held in one place and not copied: the mutex and the unique_ptr rule out copying, so users have
// to share a single instance.
struct Shared {
  // The parameters have the members' names, so inside the initializers a bare name means the
  // parameter. The ban list reads this->settings because the settings parameter has already been
  // moved from by then.
  Shared(platform::async::Handle runtime, platform::lmdb::Env env, platform::quic::Endpoint server, archive::Archive archive,
         std::unique_ptr<DnsResolver> dns_resolver, state::State state, KnownPeers known_peers,
         NetVersion net_version, const std::array<uint8_t, 32>& batch_verification_key,
         platform::async::Sender<PeerInfo> peer_info_tx, uint32_t network_magic, Network network, Settings settings)
      : runtime(std::move(runtime)),
        env(std::move(env)),
        server(std::move(server)),
        archive(std::move(archive)),
        dns_resolver(std::move(dns_resolver)),
        state(std::move(state)),
        known_peers(std::move(known_peers)),
        net_version(std::move(net_version)),
        batch_verification_key(batch_verification_key),
        peer_info_tx(std::move(peer_info_tx)),
        network_magic(network_magic),
        network(network),
        settings(std::move(settings)),
        bans(this->settings.clock, this->settings.ban_duration, kMaxBans) {}

  platform::async::Handle runtime;
  platform::lmdb::Env env;
  platform::quic::Endpoint server;
  archive::Archive archive;
  std::unique_ptr<DnsResolver> dns_resolver;
  state::State state;
  // Mutable so that code holding a const Shared can still lock it; several readers may hold it at
  // once.
  mutable std::shared_mutex active_peers_mutex;
  // Keyed by socket address, so an address has at most one entry.
  std::map<SocketAddr, ActivePeer> active_peers;
  KnownPeers known_peers;
  NetVersion net_version;
  std::array<uint8_t, 32> batch_verification_key;
  platform::async::Sender<PeerInfo> peer_info_tx;
  uint32_t network_magic;
  Network network;
  // Must stay declared before bans: members are initialized in declaration order, and the ban list
  // takes its clock and duration from here.
  Settings settings;
  BanList bans;
  // Our tip's moves back, read by every connection (ConnectionContext::tip_rewinds).
  std::shared_ptr<std::atomic<uint64_t>> tip_rewinds = std::make_shared<std::atomic<uint64_t>>(0);
};

// The same text that make_server_endpoint passes to the log.
inline constexpr std::string_view kTarget = "halvern::net";

}  // namespace halvern::net::detail
