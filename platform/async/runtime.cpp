/*
 * Worker threads sit in run_worker, held there by a work guard until the owner's destructor stops
 * the context and joins them.
 */
#include "platform/async/runtime.hpp"

#include <cstdio>

namespace platform::async {

namespace detail {

void run_worker(asio::io_context& context) {
  for (;;) {
    try {
      // After a handler throws, run() may be called again without restart().
      context.run();
      return;
    } catch (const platform::Fatal& fatal) {
      std::fprintf(stderr, "%s\n", fatal.message().c_str());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
    std::fflush(stderr);
  }
}

std::exception_ptr blocking_failure() {
  try {
    // Needs an exception in flight: outside a catch block, `throw;` terminates.
    throw;
  } catch (const platform::Fatal& fatal) {
    return panic(fatal);
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace detail

void run_until_idle(asio::io_context& context) {
  for (;;) {
    // A poll that runs out of work leaves the context stopped, and further polls would return 0
    // despite new handlers.
    context.restart();
    if (context.poll() == 0) return;
  }
}

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

// Joining first lets queued jobs run; the thread_pool destructor alone would stop the pool and
// drop them.
BlockingPool::~BlockingPool() { pool_.join(); }

void BlockingPool::join() { pool_.join(); }

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads)
    : context_(static_cast<int>(threads)),
      work_(context_.get_executor()),
      blocking_(std::make_shared<BlockingPool>(blocking_threads)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { detail::run_worker(context_); });
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) t.join();
  blocking_->join();
}

// The thread is declared last, so context and guard exist before it runs.
PinnedPool::PinnedPool() : work_(context_.get_executor()), thread_([this] { detail::run_worker(context_); }) {}

PinnedPool::~PinnedPool() {
  work_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace platform::async
