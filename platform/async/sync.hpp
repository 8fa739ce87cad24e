// Waiting locks for tasks: a counting semaphore, a mutex and a reader-writer lock, each handing
// out a guard that releases on destruction. Waiters are served first come, first served (a
// waiting writer holds back later readers). Acquiring honours cancellation; a cancelled waiter
// takes nothing. Guards may be held across co_await; they may be released on any thread.
#pragma once

#include "platform/async/park.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <optional>

namespace platform::async {

namespace asio = boost::asio;

namespace detail {

struct SemaphoreState {
  struct Waiter {
    std::size_t need;
    bool granted = false;
    std::shared_ptr<Parked> parked;
  };

  std::mutex mutex;
  std::size_t available;
  std::list<std::shared_ptr<Waiter>> waiters;

  explicit SemaphoreState(std::size_t permits) : available(permits) {}

  // Grants permits to waiters at the head of the queue while they fit; returns the ones to wake.
  // Call with `mutex` held.
  std::vector<std::shared_ptr<Parked>> grant_locked();
  void release(std::size_t n);
};

}  // namespace detail

// Permits taken from a semaphore; returned when the permit is destroyed.
class SemaphorePermit {
 public:
  SemaphorePermit(SemaphorePermit&& other) noexcept
      : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

  std::size_t count() const noexcept { return count_; }

 private:
  friend class Semaphore;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count)
      : state_(std::move(state)), count_(count) {}

  std::shared_ptr<detail::SemaphoreState> state_;
  std::size_t count_;
};

// A counting semaphore. Permits may outlive it.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  // Waits until `n` permits are free and no earlier waiter is queued, then takes them.
  // `n` above the semaphore's total waits forever.
  asio::awaitable<SemaphorePermit> acquire(std::size_t n = 1);
  // Takes `n` permits if that is possible without waiting.
  std::optional<SemaphorePermit> try_acquire(std::size_t n = 1);
  // Permits free at this moment.
  std::size_t available() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

template <class T>
class Mutex;

// Exclusive access to a Mutex's value.
template <class T>
class MutexGuard {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  friend class Mutex<T>;
  MutexGuard(SemaphorePermit permit, T* value) : permit_(std::move(permit)), value_(value) {}
  SemaphorePermit permit_;
  T* value_;
};

// A value behind a waiting mutex. The mutex must outlive its guards.
template <class T>
class Mutex {
 public:
  explicit Mutex(T value = T()) : value_(std::move(value)) {}

  asio::awaitable<MutexGuard<T>> lock() { co_return MutexGuard<T>(co_await permits_.acquire(), &value_); }
  std::optional<MutexGuard<T>> try_lock() {
    auto permit = permits_.try_acquire();
    if (!permit) return std::nullopt;
    return MutexGuard<T>(std::move(*permit), &value_);
  }

 private:
  Semaphore permits_{1};
  T value_;
};

template <class T>
class RwLock;

// Shared access to a RwLock's value.
template <class T>
class ReadGuard {
 public:
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  friend class RwLock<T>;
  ReadGuard(SemaphorePermit permit, const T* value) : permit_(std::move(permit)), value_(value) {}
  SemaphorePermit permit_;
  const T* value_;
};

// Exclusive access to a RwLock's value.
template <class T>
class WriteGuard {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  friend class RwLock<T>;
  WriteGuard(SemaphorePermit permit, T* value) : permit_(std::move(permit)), value_(value) {}
  SemaphorePermit permit_;
  T* value_;
};

// A value behind a waiting reader-writer lock: any number of readers or one writer. The lock
// must outlive its guards.
template <class T>
class RwLock {
 public:
  explicit RwLock(T value = T()) : value_(std::move(value)) {}

  asio::awaitable<ReadGuard<T>> read() { co_return ReadGuard<T>(co_await permits_.acquire(1), &value_); }
  asio::awaitable<WriteGuard<T>> write() {
    co_return WriteGuard<T>(co_await permits_.acquire(kReaders), &value_);
  }
  std::optional<ReadGuard<T>> try_read() {
    auto permit = permits_.try_acquire(1);
    if (!permit) return std::nullopt;
    return ReadGuard<T>(std::move(*permit), &value_);
  }
  std::optional<WriteGuard<T>> try_write() {
    auto permit = permits_.try_acquire(kReaders);
    if (!permit) return std::nullopt;
    return WriteGuard<T>(std::move(*permit), &value_);
  }

 private:
  static constexpr std::size_t kReaders = std::size_t{1} << 30;
  Semaphore permits_{kReaders};
  T value_;
};

}  // namespace platform::async
