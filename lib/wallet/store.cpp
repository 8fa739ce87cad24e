/*
 * Opens the wallet's LMDB store and supplies the transactions, seed access and checked sums used
 * on it, turning lower failures into the wallet's Error. Opening goes in a fixed order: directory,
 * environment, one transaction that creates the databases and checks the version, watches, then a
 * second transaction that recovers addresses. A store of an incompatible version is thus refused
 * before anything is committed to it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "lib/types/version.hpp"
#include "lib/util/db/txn.hpp"
#include "lib/util/db/version.hpp"
#include "lib/wallet/state.hpp"
#include "platform/bitcoin/amount.hpp"
#include "types/error.hpp"

namespace halvern::wallet {

namespace codecs {

OutPointKey::Key OutPointKey::decode(platform::codec::ByteView bytes) {
  try {
    return Key::decode(bytes);
  } catch (const platform::codec::DecodeError&) {
    platform::fatal("deserializing OutPointKey should never fail");
  }
}

}  // namespace codecs

namespace {

// Every seed read and write uses this one key, so a write replaces the seed before it.
constexpr uint8_t kSeedKey[1] = {0x00};

// The directory `path` and its missing parents; the last one is made with mode 0700 (the store
// holds the seed). An existing directory is left as it is. Throws Io.
void create_wallet_dir(const std::filesystem::path& path) {
  platform::converted<std::filesystem::filesystem_error>([&] {
    // A trailing slash leaves an empty file name: "x/w/" becomes "x/w" here. Otherwise the parent
    // step below would create the wallet directory itself, with default permissions.
    std::filesystem::path dir = path.lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path());
    // The mode is given at creation, so the directory is never open to others in between.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::filesystem::filesystem_error("cannot create directory", dir,
                                              std::error_code(errno, std::generic_category()));
    // EEXIST is also what mkdir reports for a plain file at this path, which must fail as Io.
    if (!std::filesystem::is_directory(dir))
      throw std::filesystem::filesystem_error("not a directory", dir,
                                              std::make_error_code(std::errc::not_a_directory));
  }, [](const std::filesystem::filesystem_error& e) { return Error::io(e); });
}

}  // namespace

std::optional<platform::codec::ByteView> Wallet::State::read_seed(const platform::lmdb::Txn& txn) const {
  return db([&]() -> std::optional<platform::codec::ByteView> {
    try {
      // Failures are converted twice: first into a util::db::Error naming the database and key,
      // then by db() into the wallet's Db error.
      return txn.get(seed, kSeedKey);
    } catch (...) {
      util::db::throw_wrapped(util::db::Error::read(seed, kSeedKey));
    }
  });
}

void Wallet::State::write_seed(platform::lmdb::WriteTxn& txn, SeedBytes bytes) const {
  db([&] {
    try {
      txn.put(seed, kSeedKey, bytes);
    } catch (...) {
      // The value is left out of the text: it is the seed.
      util::db::throw_wrapped(util::db::Error::write(seed, kSeedKey, {}));
    }
  });
}

namespace {
constexpr auto db_env = [](const std::exception& e) { return Error::db_env(e); };
constexpr auto db_write = [](const std::exception& e) { return Error::db_write(e); };
}  // namespace

platform::lmdb::ReadTxn begin_read(const platform::lmdb::Env& env) { return util::db::begin_read(env, db_env); }

platform::lmdb::WriteTxn begin_write(const platform::lmdb::Env& env) { return util::db::begin_write(env, db_env); }

void commit(platform::lmdb::WriteTxn& txn) { util::db::commit(txn, db_write); }

void commit_and_flush(const platform::lmdb::Env& env, platform::lmdb::WriteTxn& txn) {
  // The commit comes first because the flush writes out what is committed. If the flush fails,
  // DbWrite is thrown although the commit already stands.
  commit(txn);
  util::db::flush(env, db_write);
}

Amount add_amounts(Amount a, Amount b) {
  Amount sum;
  // With a = 2^64 - 1, b = 0 still fits and b = 1 throws.
  if (__builtin_add_overflow(a, b, &sum)) {
    const halvern_types::error::AmountOverflow overflow;
    platform::throw_nested_over(Error::amount_overflow(overflow), overflow);
  }
  return sum;
}

Wallet Wallet::open(const std::filesystem::path& path) {
  create_wallet_dir(path);
  namespace f = platform::lmdb::env_flags;
  auto env = platform::converted<platform::lmdb::Error>(
      [&] {
        // The limit of 6 databases is exactly the number created below; another one needs a higher
        // limit. With these flags a commit does not wait for the disk, which is why
        // commit_and_flush exists.
        return platform::lmdb::Env::open(
            path, {.map_size = kMapSize,
                   .max_dbs = 6,
                   .flags = f::kNoSync | f::kNoMetaSync | f::kWriteMap | f::kMapAsync | f::kNoReadAhead | f::kNoTls,
                   .file_mode = 0600});
      },
      db_env);

  // If creation or the version check throws, this transaction ends uncommitted and the store stays
  // as it was.
  auto txn = begin_write(env);
  auto create = [&]<class D>(std::type_identity<D>, std::string_view name) {
    return platform::converted<platform::lmdb::Error>([&] { return D::create(txn, name); }, db_env);
  };
  auto seed = platform::converted<platform::lmdb::Error>([&] { return txn.create_db("seed"); }, db_env);
  // A braced list runs its initialisers in order: this is the creation order.
  auto state = std::make_shared<State>(State{
      .env = env,
      .seed = seed,
      .address_to_index = create(std::type_identity<AddressToIndex>{}, "address_to_index"),
      .index_to_address = create(std::type_identity<IndexToAddress>{}, "index_to_address"),
      .utxos = create(std::type_identity<UtxosDb>{}, "utxos"),
      .stxos = create(std::type_identity<StxosDb>{}, "stxos"),
      .version = create(std::type_identity<VersionDb>{}, "version"),
      .changes = {},
      .watches = {},
  });
  try {
    db([&] { util::db::check_version(state->version, txn, types::VERSION, kMinimumVersion); });
  } catch (const util::db::IncompatibleVersion& e) {
    throw Error::incompatible_version(
        halvern_types::Version{e.major_version(), e.minor_version(), e.patch_version()}, e.db_path());
  }
  // Must end before the recovery transaction begins, as LMDB has a single writer. The flush at the
  // end of open covers this commit too.
  commit(txn);

  // Captures the sender and not `state`: the watches live in the state, so holding it here would
  // make it own itself and never be freed. The version database is left unwatched.
  auto notify = [changes = state->changes] { changes.notify(); };
  state->watches.push_back(state->seed.watch(notify));
  state->watches.push_back(state->address_to_index.watch(notify));
  state->watches.push_back(state->index_to_address.watch(notify));
  state->watches.push_back(state->utxos.watch(notify));
  state->watches.push_back(state->stxos.watch(notify));

  Wallet wallet(std::move(state));
  // Runs at each opening and fills gaps in the address book, for example a missing index 7.
  auto recovery = begin_write(wallet.env());
  wallet.recover_legacy_addresses(recovery);
  commit_and_flush(wallet.env(), recovery);
  return wallet;
}

platform::async::WatchReceiver Wallet::watch() const { return state_->changes.subscribe(); }

const platform::lmdb::Env& Wallet::env() const { return state_->env; }

}  // namespace halvern::wallet
