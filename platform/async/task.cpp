/*
 * Carries an abort from a handle to the running coroutine and turns the exception a task ends with
 * into its reported error. Handles share a TaskCore; aborting sets its flag and posts the signal
 * to the task's strand. When the coroutine fails, classify_failure() reads that flag to tell a
 * cancellation from an error of the task's own.
 */
#include "platform/async/task.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>

#include "platform/error/texts.hpp"

namespace platform::async {
namespace {

constexpr platform::TextTable<JoinError::Kind, 2> kJoinTexts({
    {JoinError::Kind::Cancelled, "task was cancelled"},
    {JoinError::Kind::Panic, "task panicked: {}"},
});

}  // namespace

JoinError::JoinError(Kind kind, std::string_view message)
    : Error(kJoinTexts.format(kind, {message})), kind_(kind) {}

JoinError JoinError::cancelled() { return JoinError(Kind::Cancelled, {}); }

JoinError JoinError::panic(const std::string& message) {
  return JoinError(Kind::Panic, message);
}

namespace detail {

asio::any_io_executor new_strand(const asio::any_io_executor& executor) {
  if (const auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(executor);
}

void TaskCore::abort(const std::shared_ptr<TaskCore>& core) {
  // Accepts null, so moved-from handles and expired weak pointers need no check by the caller.
  if (!core || core->finished()) return;
  // The exchange lets just the first of several concurrent calls post a signal.
  if (core->abort_requested_.exchange(true)) return;
  // The emit runs on the task's strand, serialised with the task itself; the posted function
  // keeps the signal alive until then.
  asio::post(core->strand_, [core] {
    // Checked again because the task may have ended while this function was queued.
    if (!core->finished()) core->signal_.emit(asio::cancellation_type::terminal);
  });
}

std::exception_ptr panic(const platform::Fatal& fatal) {
  std::fprintf(stderr, "%s\n", fatal.message().c_str());
  std::fflush(stderr);
  return std::make_exception_ptr(JoinError::panic(fatal.message()));
}

// Fatal is matched first, so an abort cannot hide a broken invariant. After an abort request, any
// other exception is reported as a cancellation, even one unrelated to it.
std::exception_ptr classify_failure(std::exception_ptr error, const TaskCore& core) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::Fatal& fatal) {
    return panic(fatal);
  } catch (...) {
    if (core.abort_requested()) return std::make_exception_ptr(JoinError::cancelled());
    return error;
  }
}

}  // namespace detail

void AbortHandle::abort() const { detail::TaskCore::abort(core_.lock()); }

bool AbortHandle::is_finished() const {
  auto core = core_.lock();
  // An expired core counts as finished, since nothing is left to abort.
  return !core || core->finished();
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
  if (this != &other) {
    // Replacing a handle aborts the task it owned. The move empties the other handle, whose
    // destructor then aborts nothing.
    detail::TaskCore::abort(core_);
    core_ = std::move(other.core_);
  }
  return *this;
}

TaskHandle::~TaskHandle() { detail::TaskCore::abort(core_); }

void TaskHandle::abort() const { detail::TaskCore::abort(core_); }

bool TaskHandle::is_finished() const { return !core_ || core_->finished(); }

}  // namespace platform::async
