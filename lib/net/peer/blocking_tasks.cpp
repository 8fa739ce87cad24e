/*
 * Runs queued tasks on the runtime's blocking threads, one after another; `next` loops through
 * successes and returns at the first failure or at the end of the queue, which gives nullopt.
 */
#include "lib/net/peer/blocking_tasks.hpp"

#include "platform/async/task.hpp"

namespace halvern::net::peer::mailbox {

namespace asio = boost::asio;
using error::blocking_task::Error;
using error::blocking_task::TaskError;

BlockingTasks::BlockingTasks(platform::async::Handle runtime, platform::async::Receiver<BlockingTask> tasks)
    : runtime_(std::move(runtime)), tasks_(std::move(tasks)) {}

asio::awaitable<std::optional<Error>> BlockingTasks::next() {
  for (;;) {
    std::optional<BlockingTask> task = co_await tasks_.next();
    if (!task) co_return std::nullopt;
    // `failed` is an error the task returned; `panicked` holds the JoinError thrown in place of a
    // result.
    std::optional<TaskError> failed;
    std::exception_ptr panicked;
    try {
      failed = co_await runtime_.run_blocking(std::move(*task));
    } catch (const platform::async::JoinError&) {
      panicked = std::current_exception();
    }
    if (panicked) co_return Error::join(panicked);
    if (failed) co_return Error(*failed);
  }
}

}  // namespace halvern::net::peer::mailbox
