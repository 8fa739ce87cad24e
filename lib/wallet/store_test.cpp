#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/util/db/database.hpp"
#include "lib/wallet/test_support.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace halvern::wallet {
namespace {

using testing::WalletTest;

using VersionDb = util::db::Database<util::db::UnitKey, halvern_types::Version>;
using IndexDb = util::db::Database<uint32_t, Address, util::db::BigEndian<uint32_t>>;

// Reads or writes the version record of the closed wallet at `dir`.
std::optional<halvern_types::Version> stored_version(const std::filesystem::path& dir,
                                                     std::optional<halvern_types::Version> write = std::nullopt) {
  auto env = platform::lmdb::Env::open(dir, {.map_size = kMapSize, .max_dbs = 6});
  auto txn = env.begin_write();
  auto db = VersionDb::create(txn, "version");
  if (write) db.put(txn, {}, *write);
  auto out = db.try_get(txn, {});
  txn.commit();
  return out;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(WalletTest, NewStoreIsEmptyWithTheCurrentVersion) {
  Wallet& w = open();
  EXPECT_FALSE(w.has_seed());
  EXPECT_EQ(w.get_num_addresses(), 0u);
  EXPECT_FALSE(w.try_get_last_address());
  EXPECT_TRUE(w.get_utxos().empty());
  wallet_.reset();
  EXPECT_EQ(stored_version(path()), (halvern_types::Version{0, 18, 6}));
}

TEST_F(WalletTest, DirectoryAndFilesAreOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  std::filesystem::path nested = root_ / "a" / "b" / "wallet.mdb";
  { Wallet w = Wallet::open(nested); }
  ::umask(old_mask);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(nested / "data.mdb"), 0600u);
  EXPECT_EQ(mode_of(nested / "lock.mdb"), 0600u);
}

TEST_F(WalletTest, VersionRule) {
  struct Case {
    halvern_types::Version stored;
    bool opens;
  };
  for (const Case& c : {Case{{0, 17, 9}, false}, Case{{0, 18, 0}, true}, Case{{1, 0, 0}, true}}) {
    SCOPED_TRACE(c.stored.to_string());
    const std::filesystem::path dir = root_ / c.stored.to_string();
    { Wallet created = Wallet::open(dir); }
    stored_version(dir, c.stored);
    if (c.opens) {
      EXPECT_NO_THROW(Wallet::open(dir));
    } else {
      try {
        Wallet::open(dir);
        ADD_FAILURE() << "opened";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::IncompatibleVersion);
        EXPECT_EQ(std::string(e.what()),
                  "Incompatible DB version (0.17.9). Please clear the DB (`" + dir.string() + "`) and re-sync");
      }
    }
    EXPECT_EQ(stored_version(dir), c.stored);  // never rewritten
  }
}

// Kilobytes of the store's data file that are mapped into this process and not yet written to
// disk (from the kernel's per-mapping statistics).
size_t unwritten_kb(const std::filesystem::path& data_file) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  size_t kb = 0;
  while (std::getline(smaps, line)) {
    // A mapping's first line starts with its address range ("7f..-7f.. rw-s ... <path>"); the
    // lines after it are "Key:   N kB".
    const std::string first = line.substr(0, line.find(' '));
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      const std::string name = data_file.string();
      ours = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
      continue;
    }
    if (ours && (first == "Shared_Dirty:" || first == "Private_Dirty:")) kb += std::stoul(line.substr(first.size()));
  }
  return kb;
}

TEST_F(WalletTest, SeedAndAddressWritesReachTheDisk) {
  Wallet& w = open();
  const auto data_file = path() / "data.mdb";
  // Output records are not flushed: their pages stay dirty (this shows the measure works).
  w.put_utxos({{testing::outpoint(1), testing::value_output(Address(), 5)}});
  EXPECT_GT(unwritten_kb(data_file), 0u);
  const auto seed = testing::seed_of(1);
  w.set_seed(seed);
  EXPECT_EQ(unwritten_kb(data_file), 0u);
  w.put_utxos({{testing::outpoint(2), testing::value_output(Address(), 5)}});
  EXPECT_GT(unwritten_kb(data_file), 0u);
  w.get_new_address();
  EXPECT_EQ(unwritten_kb(data_file), 0u);
}

TEST_F(WalletTest, PathThatIsAFileFailsWithIo) {
  std::ofstream(path()) << "x";
  auto kind = testing::error_kind([&] { open(); });
  EXPECT_EQ(kind, Error::Kind::Io);
}

TEST_F(WalletTest, ReopeningFillsMissingAddressesOnly) {
  open_with_seed(3);
  const Address a500 = wallet_->get_new_address();
  // Remove indices 7 and 250 behind the wallet's back.
  std::vector<Address> removed;
  {
    auto txn = wallet_->env().begin_write();
    auto index_to_address = IndexDb::create(txn, "index_to_address");
    for (uint32_t i : {7u, 250u}) {
      removed.push_back(*index_to_address.try_get(txn, i));
      index_to_address.del(txn, i);
    }
    txn.commit();
  }
  EXPECT_EQ(wallet_->get_num_addresses(), 499u);
  Wallet& w = open();
  EXPECT_EQ(w.get_num_addresses(), 501u);
  const auto addresses = w.get_addresses();
  for (const Address& a : removed) EXPECT_TRUE(addresses.contains(a));
  EXPECT_EQ(w.try_get_last_address(), a500);
}

// Counts the items of a wallet's watch stream, polled on a context of its own.
class WatchCounter {
 public:
  explicit WatchCounter(const Wallet& wallet) {
    task_ = platform::async::spawn_task(
        ctx_.get_executor(),
        [](platform::async::WatchReceiver rx, int& items) -> boost::asio::awaitable<void> {
          while (co_await rx.next()) ++items;
        }(wallet.watch(), items_),
        [](const auto&) {});
  }
  ~WatchCounter() {
    task_ = {};
    platform::async::run_until_idle(ctx_);
  }
  // The items yielded since the last call.
  int take() {
    platform::async::run_until_idle(ctx_);
    return std::exchange(items_, 0);
  }

 private:
  boost::asio::io_context ctx_;
  int items_ = 0;
  platform::async::TaskHandle task_;
};

TEST_F(WalletTest, WatchYieldsOncePerCommittedBatch) {
  Wallet& w = open();
  WatchCounter items(w);
  EXPECT_EQ(items.take(), 1);  // at once
  EXPECT_EQ(items.take(), 0);

  // One transaction writing utxos and stxos: one item.
  w.put_utxos({{testing::outpoint(1), testing::value_output(Address(), 5)}});
  EXPECT_EQ(items.take(), 1);
  const std::pair<OutPoint, InPoint> spent[] = {
      {testing::outpoint(1), InPoint(halvern_types::transaction::InPointRegular{})}};
  w.spend_utxos(spent);
  EXPECT_EQ(items.take(), 1);

  // The version record alone: nothing.
  {
    auto txn = w.env().begin_write();
    VersionDb::create(txn, "version").put(txn, {}, halvern_types::Version{0, 18, 7});
    txn.commit();
  }
  EXPECT_EQ(items.take(), 0);

  // An uncommitted transaction: nothing.
  {
    auto txn = w.env().begin_write();
    IndexDb::create(txn, "index_to_address").put(txn, 1, Address());
  }
  EXPECT_EQ(items.take(), 0);
  EXPECT_EQ(w.get_num_addresses(), 0u);

  // Outputs that were never recorded: nothing to move, nobody told; deleting them tells.
  w.spend_utxos(spent);
  EXPECT_EQ(items.take(), 0);
  const OutPoint gone[] = {testing::outpoint(9)};
  w.delete_utxos(gone);
  EXPECT_EQ(items.take(), 1);
}

}  // namespace
}  // namespace halvern::wallet
