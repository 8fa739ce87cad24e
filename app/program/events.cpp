/*
 * Merges stop signals and events posted by other threads into one stream for a single waiter.
 * Signals arrive through a signalfd, which needs them blocked beforehand; posted events sit in a
 * mutex-guarded queue, with an eventfd counter as the wake-up. Both public readers go through
 * wait, which polls the two descriptors and hands out at most one event per call.
 */
#include "app/program/events.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

namespace quorvel_node::program {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

void block_stop_signals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Events::Events() {
  const sigset_t set = stop_signals();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd_ < 0) throw_errno("signalfd");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    // close may overwrite errno, which throw_errno reads.
    const int saved = errno;
    ::close(signal_fd_);
    errno = saved;
    throw_errno("eventfd");
  }
}

Events::~Events() {
  ::close(signal_fd_);
  ::close(wake_fd_);
}

void Events::post(Event event) {
  {
    // Queued before the counter is written, so a waiter woken by that write finds the event.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
  }
  const std::uint64_t one = 1;
  // The counter cannot overflow with one write per event; a failed write leaves the event queued
  // for the next wake-up.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

Event Events::next() {
  for (;;) {
    // An empty result here means an interrupted poll or a wake-up with nothing queued, so the wait
    // starts again.
    if (std::optional<Event> event = wait(-1)) return std::move(*event);
  }
}

std::optional<Event> Events::try_next() { return wait(0); }

std::optional<Event> Events::wait(int timeout_ms) {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) < 0) {
    if (errno == EINTR) return std::nullopt;
    throw_errno("poll");
  }
  // Returning here leaves the eventfd unread, so posted events still wake the next call.
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info;
    if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      return Event{Event::Kind::Interrupted};
    }
  }
  if (fds[1].revents & POLLIN) {
    std::uint64_t count = 0;
    // One read sets the counter back to 0 however many posts it counted.
    [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
  }
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Event event = std::move(queue_.front());
  queue_.pop_front();
  // Events left behind still need a wake-up.
  if (!queue_.empty()) {
    // After two posts the read above clears a count of 2 while one event remains; this write makes
    // the next poll return at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
  return event;
}

}  // namespace quorvel_node::program
