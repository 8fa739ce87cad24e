// The block production methods: each runs its App operation as one job on App's pinned pool
// (the operation must stay on one thread across its waits); the request only waits for it.
#include "app/rpc_server/jobs.hpp"
#include "app/rpc_server/server_impl.hpp"

namespace quorvel_node::rpc_server {

namespace {

// A job holds its App clone behind a shared pointer: g++ 12 destroys a coroutine's by-value App
// parameter once too often (the node's count then falls short).
awaitable<bool> connect_job(std::shared_ptr<const app::App> app, ht::block::Block block, platform::bitcoin::BlockHash main_hash) {
  auto op = app->connect_block(std::move(block), main_hash);
  co_return co_await std::move(op);
}

awaitable<app::BlockTemplate> template_job(std::shared_ptr<const app::App> app) {
  auto op = app->build_block_template(std::nullopt);
  co_return co_await std::move(op);
}

awaitable<void> mine_job(std::shared_ptr<const app::App> app, std::optional<uint64_t> fee) {
  auto op = app->mine(fee);
  (void)co_await std::move(op);
}

}  // namespace

awaitable<bool> NodeHandlers::handle(nm::ConnectBlock, nm::ConnectBlock::Params p) {
  auto job = connect_job(std::make_shared<const app::App>(app_), std::move(p.block), p.main_block_hash);
  co_return co_await run_job(app_.local_pool->executor(), std::move(job));
}

awaitable<wm::GetBlockTemplateResponse> FullHandlers::handle(wm::GetBlockTemplate, api::NoParams) {
  auto job = template_job(std::make_shared<const app::App>(app_));
  app::BlockTemplate made = co_await run_job(app_.local_pool->executor(), std::move(job));
  ht::hashes::BlockHash critical_hash = made.header.hash();
  co_return wm::GetBlockTemplateResponse{critical_hash, ht::block::Block{std::move(made.header), std::move(made.body)},
                                         made.fees_sats};
}

awaitable<void> FullHandlers::handle(wm::Mine, wm::Mine::Params p) {
  auto job = mine_job(std::make_shared<const app::App>(app_), p.fee);
  co_await run_job(app_.local_pool->executor(), std::move(job));
}

}  // namespace quorvel_node::rpc_server
