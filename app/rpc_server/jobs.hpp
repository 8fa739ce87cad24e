// Jobs that a request hands to another executor (App's pinned pool, or a blocking job spawned
// on the run time) and awaits. A job belongs to nobody's request: when the request is abandoned
// (the client went away) the job runs on to its end and its result is dropped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/rpc_server/adapter.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace quorvel_node::rpc_server {

// Runs `body` as a task of its own on `executor` and gives its value or rethrows its error. A
// job that ended by a broken invariant or was aborted is an InternalFailure (the call answers
// -32603); abandoning the wait leaves the job running.
template <class T>
boost::asio::awaitable<T> run_job(boost::asio::any_io_executor executor, boost::asio::awaitable<T> body) {
  namespace pa = platform::async;
  auto [tx, rx] = pa::oneshot<pa::Outcome<T>>();
  // The task's handle lives with its completion, not with the request, so that dropping the
  // request does not abort the job.
  auto holder = std::make_shared<pa::TaskHandle>();
  *holder = pa::spawn_task(executor, std::move(body),
                           [holder, tx = std::optional(std::move(tx))](pa::Outcome<T> outcome) mutable {
                             if (tx) (void)std::move(*tx).send(std::move(outcome));
                             tx.reset();
                           });
  holder.reset();
  auto received = rx.recv();
  std::optional<pa::Outcome<T>> outcome = co_await std::move(received);
  if (!outcome) throw InternalFailure("the job ended without a result");
  if (!outcome->has_value()) {
    try {
      std::rethrow_exception(outcome->error());
    } catch (const pa::JoinError& e) {
      throw InternalFailure("the job failed: " + e.text());
    }
  }
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return std::move(*outcome).value();
  }
}

// Runs `job` on the run time's blocking pool, as run_job does (not abandoned with the request).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking_job(platform::async::Handle rt, F job) {
  auto body = rt.run_blocking(std::move(job));
  co_return co_await run_job(rt.executor(), std::move(body));
}

}  // namespace quorvel_node::rpc_server
