/*
 * Assembles a node from its settings and owns the way it reaches its database. Creation opens one
 * LMDB environment, then the chain state, archive and mempool inside it, then the mainchain task,
 * the peer manager and the net task, each built from handles made before it. The finished node
 * gives out read and write transactions on that environment and flushes it on destruction.
 * Failures of the directory, the environment and transactions surface as this module's own error
 * kinds.
 */
#include "lib/node/node.hpp"

#include <system_error>

#include "lib/util/db/txn.hpp"
#include "platform/log/log.hpp"

namespace halvern::node {

using Kind = Error::Kind;

std::unique_ptr<Node> Node::create(Settings settings, types::proto::mainchain::ValidatorClient validator,
                                   std::optional<types::proto::mainchain::BlockProducerClient> block_producer,
                                   platform::async::Handle rt, const platform::frost::RandomSource& random) {
  // Despite its suffix, `data.mdb` is a directory here. One that already exists leaves `ec` clear,
  // so a restart passes this step.
  const std::filesystem::path env_dir = settings.data_dir / "data.mdb";
  std::error_code ec;
  std::filesystem::create_directories(env_dir, ec);
  if (ec) {
    platform::throw_nested_over(Error::over(Kind::Io),
                                std::system_error(ec, "failed to create directory `" + env_dir.string() + "`"));
  }
  // LMDB fixes `max_dbs` before the environment opens, so `kMaxDbs` has to cover the named
  // databases of every store opened in it.
  platform::lmdb::Env env = platform::converted<platform::lmdb::Error>(
      [&] {
        return platform::lmdb::Env::open(env_dir, {.map_size = kMapSize,
                                                   .max_dbs = kMaxDbs,
                                                   .max_readers = kMaxReaders,
                                                   .flags = kEnvFlags,
                                                   .file_mode = kFileMode});
      },
      [] { return Error::over(Kind::DbEnv); });
  // The three stores share `env`, which lets one write transaction change chain state, archive and
  // mempool together when the tip moves.
  state::State state = error::converted([&] { return state::State::open(env); });
  archive::Archive archive = error::converted([&] { return archive::Archive::open(env); });
  mempool::MemPool mempool = error::converted([&] { return mempool::MemPool::open(env); });
  // The bundle proposal shares the mainchain task's bound on an enforcer call.
  std::shared_ptr<platform::async::Clock> enforcer_clock = settings.mainchain_timing.clock;
  // Copied out, like the clock, before the next call moves `settings.mainchain_timing` away.
  const platform::async::Duration enforcer_call_timeout = settings.mainchain_timing.enforcer_call_timeout;
  auto [mainchain_task, mainchain_events] =
      mainchain_task::MainchainTaskHandle::create(rt, env, archive, validator, std::move(settings.mainchain_timing));
  // Drawn afresh on each call; the peer manager, the net task and the node itself all get this
  // same key.
  std::array<uint8_t, 32> batch_key{};
  random(batch_key);
  net::Net::Created net = error::converted([&] {
    return net::Net::create(rt, env, archive, batch_key, settings.network_magic, settings.network, state,
                            settings.net_addr, settings.add_peers, settings.server_names, std::move(settings.net));
  });
  // Stays null when no block producer was given.
  SharedBlockProducer shared_producer;
  if (block_producer)
    shared_producer = std::make_shared<platform::async::Mutex<types::proto::mainchain::BlockProducerClient>>(
        std::move(*block_producer));
  // Takes over both receiving ends, the mainchain task's events and the peer manager's peer info,
  // so it must come after both.
  net_task::NetTaskHandle net_task = net_task::NetTaskHandle::create(
      rt, net_task::NetTaskContext{env, archive, mainchain_task, mempool, net.net, state, batch_key},
      std::move(mainchain_events), std::move(net.peer_info_rx), std::move(settings.net_task_timing));
  // The stores and handles are moved only here, because the calls above still pass them on.
  return std::unique_ptr<Node>(new Node(std::move(env), std::move(state), std::move(archive), std::move(mempool),
                                        std::move(validator), std::move(shared_producer), std::move(mainchain_task),
                                        batch_key, std::move(rt), std::move(net.net),
                                        std::make_shared<net::DialKnownPeersHandle>(std::move(net.dial_known_peers)),
                                        std::move(net_task), settings.follow_wait, std::move(enforcer_clock),
                                        enforcer_call_timeout));
}

Node::~Node() {
  // A clean stop: everything committed so far reaches the disk, since the environment does not
  // sync on commit. A failure cannot be returned from here, so it is logged.
  try {
    // Members are destroyed after this body, so `env_` is still open.
    env_.sync();
  } catch (const platform::Error& e) {
    platform::log::error("halvern::node", std::string("Failed to flush the node's environment: ") + e.what());
  }
}

platform::lmdb::ReadTxn Node::read_txn() const {
  return util::db::begin_read(env_, [] { return Error::over(Kind::DbEnv); });
}

platform::lmdb::WriteTxn Node::write_txn() const {
  return util::db::begin_write(env_, [] { return Error::over(Kind::DbEnv); });
}

// Returning means committed, not yet synced to disk; a failure throws DbWrite, whereas failing to
// begin a transaction throws DbEnv.
void Node::commit(platform::lmdb::WriteTxn& txn) {
  util::db::commit(txn, [] { return Error::over(Kind::DbWrite); });
}

}  // namespace halvern::node
