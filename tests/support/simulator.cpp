/*
 * Puts one chain behind four servers and a mining thread. The constructor settles the credential,
 * starts the servers, records their ports and starts the miner last; the destructor takes these
 * down in reverse. The interval and both stop flags share one mutex and one condition variable, so
 * a change to any of them wakes both the miner and a caller of wait_for_stop, and each rechecks
 * its own condition.
 */
#include "tests/support/simulator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/bitcoin/hex.hpp"
#include "tests/support/control.hpp"
#include "tests/support/esplora.hpp"
#include "tests/support/grpc_server.hpp"
#include "tests/support/l1_rpc.hpp"

namespace quorvel_sim {
namespace {

// Writes a fresh cookie ("__cookie__:" and 64 random hex digits) readable by its owner only.
std::string write_cookie(const std::string& path) {
  std::random_device random;
  std::array<uint8_t, 32> password;
  for (uint8_t& b : password) b = static_cast<uint8_t>(random());
  std::string cookie = "__cookie__:" + btc::hex_encode(password);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write the cookie file " + path + ": " + std::strerror(errno));
  // A partial write counts as failure, since a shortened cookie would not match the credential the
  // server expects.
  bool written = ::write(fd, cookie.data(), cookie.size()) == static_cast<ssize_t>(cookie.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write the cookie file " + path);
  return cookie;
}

}  // namespace

struct Simulator::Servers {
  Servers(Simulator& sim, const Options& options, std::optional<std::string> credential)
      : l1_rpc(sim, std::move(credential)),
        esplora(sim),
        control(sim),
        grpc(sim, options.host, options.ports.grpc),
        l1_rpc_http(options.host, options.ports.l1_rpc, [this](const HttpRequest& r) { return l1_rpc.handle(r); }),
        esplora_http(options.host, options.ports.esplora, [this](const HttpRequest& r) { return esplora.handle(r); }),
        control_http(options.host, options.ports.control, [this](const HttpRequest& r) { return control.handle(r); }) {}

  // Order matters: members are built from top to bottom and destroyed in reverse. The HTTP
  // handlers use the endpoints through `this`, so the endpoints must come before the HTTP servers
  // and outlive them.
  L1RpcEndpoint l1_rpc;
  EsploraEndpoint esplora;
  ControlEndpoint control;
  GrpcServer grpc;
  HttpServer l1_rpc_http;
  HttpServer esplora_http;
  HttpServer control_http;
};

// The base class is built before options_, so the genesis block is read before the options are
// moved from.
Simulator::Simulator(Options options)
    : Core(options.genesis ? *options.genesis : Chain::default_genesis(), options.network), options_(std::move(options)) {
  std::optional<std::string> credential = options_.rpc_userpass;
  // The cookie takes precedence if both credentials are set.
  if (options_.rpc_cookie_file) credential = write_cookie(*options_.rpc_cookie_file);
  servers_ = std::make_unique<Servers>(*this, options_, credential);
  // Asked of the servers, because a requested port of 0 is replaced by a real one.
  ports_ = Ports{servers_->grpc.port(), servers_->l1_rpc_http.port(), servers_->esplora_http.port(),
                 servers_->control_http.port()};
  interval_ = options_.mining_interval;
  miner_ = std::thread([this] { mine_on_interval(); });
}

Simulator::~Simulator() {
  {
    std::lock_guard lock(mining_mutex_);
    // Set under the mutex so the miner cannot miss the notification between testing the flag and
    // starting to wait.
    stopping_ = true;
  }
  mining_changed_.notify_all();
  // Joined first, so no block is mined while the servers are going down.
  miner_.join();
  shut_down();
  // Done explicitly while the Core part, which the servers were given a reference to, still
  // exists.
  servers_.reset();
  if (options_.rpc_cookie_file) ::unlink(options_.rpc_cookie_file->c_str());
}

void Simulator::set_mining_interval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(mining_mutex_);
    interval_ = interval;
  }
  mining_changed_.notify_all();
}

// Holds the mutex except while waiting or mining. With an interval of 0 or less it sleeps until
// something changes.
void Simulator::mine_on_interval() {
  std::unique_lock lock(mining_mutex_);
  while (!stopping_) {
    if (interval_.count() <= 0) {
      mining_changed_.wait(lock);
      continue;
    }
    std::chrono::milliseconds interval = interval_;
    // Mines only after a full, undisturbed interval. If 1000 ms is changed to 200 ms after 900 ms,
    // the wait ends early, nothing is mined, and a new wait of 200 ms begins.
    if (mining_changed_.wait_for(lock, interval) == std::cv_status::timeout && !stopping_ && interval_ == interval) {
      // Released so that setting the interval or asking for a stop need not wait for the block.
      lock.unlock();
      mine(1);
      lock.lock();
    }
  }
}

// Only raises a flag; the owner, polling wait_for_stop, does the actual shutdown.
void Simulator::request_stop() {
  {
    std::lock_guard lock(mining_mutex_);
    stop_requested_ = true;
  }
  mining_changed_.notify_all();
}

bool Simulator::wait_for_stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mining_mutex_);
  // The predicate filters out wake-ups meant for the miner. A timeout of 0 just reads the flag.
  return mining_changed_.wait_for(lock, timeout, [this] { return stop_requested_; });
}

}  // namespace quorvel_sim
