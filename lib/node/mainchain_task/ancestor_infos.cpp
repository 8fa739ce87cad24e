// The ancestry fetch: pages of ancestors from the enforcer, newest first, then one store.

#include <fmt/format.h>

#include <algorithm>

#include "lib/node/mainchain_task/task.hpp"
#include "lib/util/db/txn.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::node::mainchain_task {

namespace asio = boost::asio;
using error::mainchain_task::RequestAncestorInfos;
using proto::BlockInfoEntry;

namespace {

constexpr const char* kAncestorInfosTarget = "halvern::node::mainchain_task";
constexpr std::uint32_t kMaxAncestors = 19999;

// An enforcer whose ancestry runs on below height 0 (it would never end).
class AncestryTooLong : public platform::Error {
 public:
  AncestryTooLong() : platform::Error("the enforcer's ancestry runs on below height 0") {}
};

constexpr auto db_env = [] { return RequestAncestorInfos::db_env(); };
constexpr auto archive_failed = [] { return RequestAncestorInfos::archive(); };

// The fetch takes a hit here as the sign that the older ancestors are stored too, and stops at it.
std::optional<proto::BlockHeaderInfo> stored_header_info(const platform::lmdb::Txn& txn,
                                                         const archive::Archive& archive,
                                                         const MainBlockHash& block) {
  return platform::converted<platform::Error>([&] { return archive.try_get_main_header_info(txn, block); },
                                              archive_failed);
}

// The store step: game data first (no transaction open while an L1 source is read), then every
// entry, oldest first, in one write transaction.
void store_entries(const platform::lmdb::Env& env, const archive::Archive& archive, SyncProgress progress,
                   const std::vector<BlockInfoEntry>& entries) {
  // Runs parallel to `entries`: index i holds the game data of entry i, or nothing where the
  // source gave none.
  std::vector<std::optional<game::MainGameData>> game_data;
  game_data.reserve(entries.size());
  for (const BlockInfoEntry& entry : entries) {
    game_data.push_back(platform::converted<platform::Error>(
        [&] { return archive::Archive::fetch_main_game_data(entry.first); }, archive_failed));
  }
  // One transaction covers all entries, and the commit is reached only once every put has
  // succeeded. A header stored without its ancestors would make a later fetch stop too early.
  platform::lmdb::WriteTxn txn = util::db::begin_write(env, db_env);
  platform::converted<platform::Error>(
      [&] {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const auto& [header_info, block_info] = entries[i];
          archive.put_main_header_info(txn, header_info);
          archive.put_main_block_info(txn, header_info.block_hash, block_info);
          if (game_data[i]) archive.put_main_game_data(txn, header_info.block_hash, *game_data[i]);
          // Counts puts, not committed entries: progress can reach the full count before the
          // commit has run.
          progress.wrote_headers(1);
        }
      },
      archive_failed);
  util::db::commit(txn, [] { return RequestAncestorInfos::db_write(); });
}

}  // namespace

// Gives true when the ancestry is stored or was already there, and false when an enforcer call
// timed out; other failures are thrown. The parameters are taken by value because the coroutine's
// frame outlives the call expression.
asio::awaitable<bool> request_ancestor_infos(AncestryContext ctx, MainBlockHash block_hash) {
  // The zero hash is the parent of the first block, so there is nothing to fetch for it.
  if (block_hash.is_zero()) co_return true;
  {
    // The scope ends the read transaction before the first co_await. An LMDB reader left open
    // across a slow call would keep old pages from being reused.
    platform::lmdb::ReadTxn txn = util::db::begin_read(ctx.env, db_env);
    if (stored_header_info(txn, ctx.archive, block_hash)) co_return true;
  }
  const std::string asked = block_hash.to_string();
  platform::log::debug(kAncestorInfosTarget, "requesting ancestor headers/info", {{"block_hash", asked}});

  // The next block to ask for. Its height is unknown until a page has arrived.
  MainBlockHash current = block_hash;
  std::optional<std::uint32_t> current_height;
  std::vector<BlockInfoEntry> collected;  // newest first while fetching
  auto last_log = ctx.timing.clock->now();
  for (;;) {
    if (current_height) {
      if (ctx.timing.clock->now() - last_log >= ctx.timing.progress_log_interval) {
        last_log = ctx.timing.clock->now();
        platform::log::debug(
            kAncestorInfosTarget, fmt::format("requesting ancestor headers: {}({} remaining)", current.to_string(), *current_height),
            {{"block_hash", asked}});
      }
      platform::log::trace(kAncestorInfosTarget, fmt::format("requesting ancestor headers: {}({})", current.to_string(), *current_height),
                           {{"block_hash", asked}});
    }
    std::optional<std::vector<BlockInfoEntry>> answer;
    try {
      auto call = ctx.validator.get_block_infos(current, kMaxAncestors);
      answer = co_await platform::async::timeout(*ctx.timing.clock, ctx.timing.enforcer_call_timeout, std::move(call));
    } catch (...) {
      platform::rethrow_converted<platform::Error>(RequestAncestorInfos::mainchain);
    }
    // The timeout leaves the answer empty. Pages collected so far are dropped, as nothing has been
    // written yet.
    if (!answer) co_return false;

    bool reached_stored = false;
    {
      // A fresh snapshot for each page, so headers stored since the last one are seen.
      platform::lmdb::ReadTxn txn = util::db::begin_read(ctx.env, db_env);
      for (BlockInfoEntry& entry : *answer) {
        if (stored_header_info(txn, ctx.archive, entry.first.block_hash)) {
          reached_stored = true;
          break;
        }
        // Both values must be read before the entry is moved away below.
        current = entry.first.prev_block_hash;
        // Height 0 has no parent height, and subtracting from the unsigned 0 would wrap to
        // 4294967295. If the asked block has height 100 and a page ends at 71, the next height is
        // 70.
        current_height = entry.first.height == 0 ? std::nullopt : std::optional(entry.first.height - 1);
        collected.push_back(std::move(entry));
      }
    }
    // The asked block was stored meanwhile: nothing to collect and no height to report.
    if (collected.empty()) co_return true;
    // Entries are linked through their parents, so a chain longer than the newest height allows
    // never reaches height 0: stop it rather than collect for ever.
    if (collected.size() > std::size_t{collected.front().first.height} + 1)
      platform::throw_nested_over(RequestAncestorInfos::mainchain(), AncestryTooLong());
    ctx.progress.fetched_headers(collected.front().first.height, current_height);
    // Either the remaining ancestors are stored, or the last entry's parent is the zero hash and
    // the chain is complete.
    if (reached_stored || current.is_zero()) break;
  }

  // From here the newest entry is at the back, which is why the height reported below comes from
  // back().
  std::reverse(collected.begin(), collected.end());
  platform::log::trace(kAncestorInfosTarget, "storing ancestor headers/info", {{"block_hash", asked}});
  ctx.progress.start_writing(collected.back().first.height, static_cast<std::uint32_t>(collected.size()));
  // `collected` is moved from here, so its size and height had to be read before. The job owns all
  // it uses and refers to nothing in this frame.
  auto job = [env = ctx.env, archive = ctx.archive, progress = ctx.progress, entries = std::move(collected)] {
    store_entries(env, archive, progress, entries);
  };
  // Storing blocks on the database and on the game data source, so it runs apart from the
  // coroutine.
  auto op = ctx.rt.run_blocking(std::move(job));
  co_await std::move(op);
  platform::log::trace(kAncestorInfosTarget, "stored ancestor headers/info", {{"block_hash", asked}});
  co_return true;
}

}  // namespace halvern::node::mainchain_task
