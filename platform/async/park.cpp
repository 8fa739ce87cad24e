#include "platform/async/park.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <vector>

namespace platform::async::detail {
namespace {

// Per execution context: the parked waits of coroutines running there. On shutdown it destroys
// the handlers of waits that are still parked, which releases their coroutine frames (and with
// them the references that would otherwise keep a primitive and its waiters alive in a cycle).
class ParkingLot : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkingLot(asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<Parked>& parked) {
    std::lock_guard lock(mutex_);
    if (waits_.size() >= prune_at_) {
      std::erase_if(waits_, [](const std::weak_ptr<Parked>& w) { return w.expired(); });
      prune_at_ = std::max<std::size_t>(64, waits_.size() * 2);
    }
    waits_.push_back(parked);
  }

  void shutdown() override {
    std::vector<std::weak_ptr<Parked>> waits;
    {
      std::lock_guard lock(mutex_);
      waits.swap(waits_);
    }
    for (auto& weak : waits) {
      if (auto parked = weak.lock()) parked->discard();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Parked>> waits_;
  std::size_t prune_at_ = 64;
};

asio::execution_context::id ParkingLot::id;

}  // namespace

Parked::Parked(WakeHandler handler, asio::any_io_executor executor)
    : handler_(std::move(handler)), executor_(std::move(executor)) {}

bool Parked::wake() { return complete({}, false); }

bool Parked::wake_after_caller() { return complete({}, true); }

bool Parked::abort_wait() { return complete(asio::error::operation_aborted, false); }

// The waker is often a thread of its own (a library's callback thread). Once the handler is
// posted, the waiter may resume, end, and its run time may be torn down before the waker returns,
// so every copy of the executor the waker holds (ours and those `post` makes) is released before
// the lock is: the context's shutdown takes that lock in `discard`, and thus waits for it.
bool Parked::complete(boost::system::error_code ec, bool after_caller) {
  std::lock_guard lock(mutex_);
  if (!handler_) return false;
  auto resume = [h = std::move(*handler_), ec]() mutable { std::move(h)(ec); };
  if (after_caller) {
    asio::defer(executor_, std::move(resume));
  } else {
    asio::post(executor_, std::move(resume));
  }
  handler_.reset();
  executor_ = asio::any_io_executor();
  return true;
}

void Parked::discard() {
  std::optional<WakeHandler> handler;
  asio::any_io_executor executor;
  {
    std::lock_guard lock(mutex_);
    handler.swap(handler_);
    executor = std::exchange(executor_, asio::any_io_executor());
  }
  // Destroyed here, outside the lock (the handler's destruction may run destructors of the
  // frame), and while the context still exists: a waker that comes later finds no executor to
  // release after the context is gone.
}

void register_parked(const asio::any_io_executor& executor, const std::shared_ptr<Parked>& parked) {
  auto& context = asio::query(executor, asio::execution::context);
  asio::use_service<ParkingLot>(context).add(parked);
}

void throw_aborted() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace platform::async::detail
