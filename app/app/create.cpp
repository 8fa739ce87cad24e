// App::create: everything the application holds, built in order; a failure releases what was
// built before it and starts nothing after it.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app/app.hpp"
#include "platform/codec/codec.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"
#include "platform/url/redact.hpp"

namespace quorvel_node::app {

namespace {

namespace asio = boost::asio;
using platform::async::Runtime;

// A text buffer wiped when it goes: it holds the mnemonic phrase.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  // Callers must grow the text through reserve: an append past the capacity would reallocate and
  // free the old buffer unwiped.
  std::string& text() { return text_; }
  // Grows the capacity to at least `n`, wiping the buffer it leaves.
  void reserve(std::size_t n) {
    if (n <= text_.capacity()) return;
    std::string bigger;
    bigger.reserve(n);
    bigger.append(text_);
    // Wiped after the copy and before the swap, so the buffer that `bigger` frees on return holds
    // only zeros.
    wipe();
    text_.swap(bigger);
  }

 private:
  // Covers the capacity rather than the size, so bytes past the current end of the text are
  // cleared too.
  void wipe() { sodium_memzero(text_.data(), text_.capacity()); }
  std::string text_;
};

[[noreturn]] void throw_io(const std::string& what, int error) {
  const std::system_error failure(error, std::generic_category(), what);
  platform::throw_nested_over(Error::io(failure), failure);
}

// Reads the whole file `path` as UTF-8 text into `out`. Throws Io.
void read_mnemonic_file(const std::filesystem::path& path, SecretText& out) {
  const std::string what = "cannot read the mnemonic file " + path.string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_io(what, errno);
  struct stat st {};
  // The size is only a hint; if it is missing or zero, the loop grows the buffer itself. The extra
  // byte leaves room for the read that finds the end: a 100-byte file reserves at least 101, so no
  // growth follows.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  std::string& text = out.text();
  for (;;) {
    // A full buffer must grow first, because a read of zero bytes returns 0 and would pass for the
    // end of the file. A capacity of 101 becomes at least 266.
    if (text.size() == text.capacity()) out.reserve(text.capacity() * 2 + 64);
    const std::size_t used = text.size();
    // Stretching to exactly the capacity never reallocates, so no unwiped copy is left behind;
    // each path below cuts the text back to the bytes really read.
    text.resize(text.capacity());
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) {
      text.resize(used);
      continue;
    }
    if (n <= 0) {
      // Saved before close, which may overwrite errno.
      const int error = errno;
      text.resize(used);
      ::close(fd);
      if (n < 0) throw_io(what, error);
      break;
    }
    text.resize(used + static_cast<std::size_t>(n));
  }
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto bad = platform::codec::validate_utf8(bytes)) {
    throw_io(what + ": the text is not UTF-8 (" + bad->text() + ")", EILSEQ);
  }
}

// Runs the probe on the run time while this thread waits; a stop aborts it.
ProtoSupport wait_for_enforcer(Runtime& runtime, const proto::Channel& channel, const std::string& url,
                               const Timing& timing, std::stop_token stop) {
  // Shared with the completion callback, so the promise lives until both this function and the
  // callback have let go of it.
  auto outcome = std::make_shared<std::promise<platform::async::Outcome<ProtoSupport>>>();
  auto future = outcome->get_future();
  platform::async::TaskHandle probe =
      platform::async::spawn_task(runtime.executor(), App::wait_for_proto_support(channel, url, timing),
                                  [outcome](platform::async::Outcome<ProtoSupport> o) { outcome->set_value(std::move(o)); });
  // Runs at once if the stop was already requested. Declared after `probe`, it is destroyed first,
  // and its destructor waits for a callback running on another thread, so abort never touches a
  // destroyed handle.
  std::stop_callback on_stop(stop, [&probe] { probe.abort(); });
  platform::async::Outcome<ProtoSupport> result = future.get();
  if (result.has_value()) return std::move(result).value();
  try {
    std::rethrow_exception(result.error());
  } catch (const platform::async::JoinError& e) {
    // Only a cancelled probe goes on to the Io error below; other failures leave unchanged.
    if (!e.is_cancelled()) throw;
  }
  throw_io("waiting for the mainchain enforcer was stopped", ECANCELED);
}

}  // namespace

// Locals go in reverse order when a step throws, so the node is released before the run time whose
// handle it was given. The refresh task is spawned last, once nothing but the final assembly
// remains.
App App::create(Settings settings, std::stop_token stop) {
  // The node's random source and the signatures' nonces come from the OS generator.
  Timing timing{settings.clock, settings.enforcer_call_timeout, settings.probe_retry_interval,
                std::move(settings.refresh_hook)};

  std::shared_ptr<Runtime> runtime = platform::converted<std::system_error>(
      [&] {
        // hardware_concurrency may return 0 when the count is unknown, hence the floor of one
        // worker.
        const std::size_t workers =
            settings.worker_threads != 0 ? settings.worker_threads : std::max(1u, std::thread::hardware_concurrency());
        return std::make_shared<Runtime>(workers, std::max<std::size_t>(1, settings.blocking_threads));
      },
      [](const std::system_error& e) { return Error::io(e); });

  std::optional<Wallet> opened;
  try {
    opened.emplace(Wallet::open(settings.wallet_dir / "wallet.mdb"));
    if (settings.mnemonic_seed_phrase_path) {
      // Scoped to this block, so the phrase is wiped as soon as the seed is set, or when reading
      // or seeding throws.
      SecretText phrase;
      read_mnemonic_file(*settings.mnemonic_seed_phrase_path, phrase);
      opened->set_seed_from_mnemonic(phrase.text());
    }
  } catch (...) {
    rethrow_as_app_error();
  }
  Wallet wallet = std::move(*opened);

  // For the log line only; the channel and the probe get the full URL, and the probe hides the
  // userinfo in its own warnings.
  const std::string shown_url = platform::url::redact_userinfo(settings.mainchain_grpc_url);
  platform::log::info(kLogTarget, "Connecting to mainchain at " + shown_url);

  std::optional<proto::Channel> channel;
  platform::converted<proto::InvalidUrl>([&] { channel.emplace(proto::Channel::open(settings.mainchain_grpc_url)); },
                                         [](const proto::InvalidUrl& e) { return Error::vesk_mainchain(e); });

  const ProtoSupport support = wait_for_enforcer(*runtime, *channel, settings.mainchain_grpc_url, timing, stop);

  std::optional<proto::MiningClient> mining;
  if (support.has_mining_service) mining.emplace(*channel);
  std::optional<proto::WalletClient> mainchain_wallet;
  if (support.has_wallet_service) mainchain_wallet.emplace(*channel);
  std::optional<proto::BlockProducerClient> block_producer;
  if (support.has_block_producer_service) block_producer.emplace(*channel);
  // Needs no check of `support`, since the probe returns only once the validator service serves.
  proto::ValidatorClient validator(*channel);

  std::shared_ptr<platform::async::RwLock<halvern::miner::Miner>> miner;
  // Tied to the wallet client so that both are present or both absent. The mining client may still
  // be empty here.
  if (mainchain_wallet) {
    try {
      miner = std::make_shared<platform::async::RwLock<halvern::miner::Miner>>(
          halvern::miner::Miner(validator, *mainchain_wallet, mining, settings.miner_timing));
    } catch (...) {
      rethrow_as_app_error();
    }
  }

  auto local_pool = std::make_shared<platform::async::PinnedPool>();

  platform::log::debug(kLogTarget, "Instantiating node struct");
  std::shared_ptr<Node> node;
  try {
    node = Node::create(std::move(settings.node), validator, std::move(block_producer), runtime->handle());
  } catch (...) {
    rethrow_as_app_error();
  }

  auto cache = std::make_shared<UtxoCache>();
  try {
    // No lock is taken: the refresh task does not exist yet, so nothing else can reach the cache.
    cache->utxos = wallet.get_utxos();
    for (const auto& pooled : node->get_all_transactions()) {
      // Outputs that pooled transactions already spend are left out, as in a refresh: with A, B
      // and C unspent and B spent in the pool, the cache starts with A and C.
      for (const auto& [outpoint, leaf] : pooled.transaction.inputs) cache->utxos.erase(outpoint);
    }
  } catch (...) {
    rethrow_as_app_error();
  }

  // Must precede the moves below, as the task takes its own handles to the node, cache and wallet.
  auto task = std::make_shared<RefreshTask>(spawn_task(node, cache, wallet, runtime->handle(), timing));
  return App(std::move(node), std::move(wallet), std::move(miner), std::move(mainchain_wallet), std::move(cache),
             std::move(task), std::move(runtime), std::move(local_pool), std::move(timing));
}

}  // namespace quorvel_node::app
