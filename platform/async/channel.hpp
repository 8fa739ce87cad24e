// Channels between tasks and threads: unbounded multi-producer, one-shot, and watch (coalescing
// change notification). Sending never waits. Receiving honours cancellation and never loses a
// value to it: a cancelled receive leaves the value for the next one.
#pragma once

#include "platform/async/park.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace platform::async {

namespace asio = boost::asio;

// The item of streams that carry no data.
using Unit = std::monostate;

// What became of a value given to a sender: queued, or handed back because the receiver is gone.
template <class T>
class SendResult {
 public:
  static SendResult make_queued() { return SendResult(std::nullopt); }
  static SendResult make_handed_back(T value) { return SendResult(std::optional<T>(std::move(value))); }

  // Whether the value was queued for the receiver.
  bool sent() const noexcept { return !back_.has_value(); }
  // The value, when the receiver was gone; none when it was sent.
  std::optional<T>& handed_back() noexcept { return back_; }

 private:
  explicit SendResult(std::optional<T> back) : back_(std::move(back)) {}
  std::optional<T> back_;
};

namespace detail {

// What every channel's state shares with its ends: whether the receiver is still there.
struct ChannelState : SingleWaiter {
  bool receiver_alive = true;

  // True once the receiver is gone.
  bool receiver_gone() {
    std::lock_guard lock(mutex);
    return !receiver_alive;
  }
};

// The receiving end's share of a channel's state `State` (a ChannelState with `ready`, `take`
// and `drain`). Releasing it marks the receiver gone and discards what `drain` hands over,
// outside the lock, so a value's destructor never runs under it.
template <class State>
class ReceiverHold {
 public:
  explicit ReceiverHold(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ReceiverHold(ReceiverHold&&) noexcept = default;
  ReceiverHold& operator=(ReceiverHold&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ReceiverHold() { close(); }

  // Waits for the state to be ready and takes from it (see `receive`).
  asio::awaitable<decltype(std::declval<State&>().take())> receive() {
    return detail::receive(state_);
  }

 private:
  void close() {
    if (!state_) return;
    decltype(state_->drain()) dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped = state_->drain();
    }
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

template <class T>
struct Unbounded : ChannelState {
  std::deque<T> queue;
  std::size_t senders = 1;

  bool ready() const { return !queue.empty() || senders == 0; }
  std::optional<T> take() {
    if (queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue.front()));
    queue.pop_front();
    return value;
  }
  std::deque<T> drain() { return std::exchange(queue, {}); }
};

}  // namespace detail

template <class T>
class Receiver;

// Sending end of an unbounded channel; copies are further senders.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_sender(); }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value` without waiting. When the receiver is gone the value is handed back.
  SendResult<T> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendResult<T>::make_handed_back(std::move(value));
      state_->queue.push_back(std::move(value));
    }
    state_->wake_waiter();
    return SendResult<T>::make_queued();
  }

  // True once the receiver is gone.
  bool is_closed() const { return state_->receiver_gone(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Sender(std::shared_ptr<detail::Unbounded<T>> state) : state_(std::move(state)) {}

  void add_sender() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->wake_waiter();
    state_.reset();
  }

  std::shared_ptr<detail::Unbounded<T>> state_;
};

// Receiving end of an unbounded channel. Dropping it makes later sends fail and discards what
// is queued.
template <class T>
class Receiver {
 public:
  // The next value in sending order; nullopt once every sender is gone and the queue is empty.
  asio::awaitable<std::optional<T>> next() { return hold_.receive(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::Unbounded<T>> state) : hold_(std::move(state)) {}

  detail::ReceiverHold<detail::Unbounded<T>> hold_;
};

// A new unbounded multi-producer channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::Unbounded<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

namespace detail {

template <class T>
struct Oneshot : ChannelState {
  std::optional<T> value;
  bool sender_alive = true;

  bool ready() const { return value || !sender_alive; }
  std::optional<T> take() { return std::exchange(value, std::nullopt); }
  std::optional<T> drain() { return take(); }
};

}  // namespace detail

template <class T>
class OneshotReceiver;

// Sending end of a one-shot channel.
template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneshotSender() { release(); }

  // Delivers `value` and uses the sender up. When the receiver is gone the value is handed back.
  SendResult<T> send(T value) && {
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) return SendResult<T>::make_handed_back(std::move(value));
      state->value.emplace(std::move(value));
    }
    state->wake_waiter();
    return SendResult<T>::make_queued();
  }

  // True once the receiver is gone.
  bool is_closed() const { return state_->receiver_gone(); }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::Oneshot<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->wake_waiter();
    state_.reset();
  }

  std::shared_ptr<detail::Oneshot<T>> state_;
};

// Receiving end of a one-shot channel.
template <class T>
class OneshotReceiver {
 public:
  // The value; nullopt when the sender was dropped without sending (or the value was taken).
  asio::awaitable<std::optional<T>> recv() { return hold_.receive(); }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::Oneshot<T>> state) : hold_(std::move(state)) {}

  detail::ReceiverHold<detail::Oneshot<T>> hold_;
};

// A new one-shot channel.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::Oneshot<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

namespace detail {

struct Watch {
  std::mutex mutex;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::deque<std::shared_ptr<Parked>> waiters;
};

}  // namespace detail

class WatchReceiver;

// Notifying end of a watch channel; copies are further notifiers. The receivers' streams end
// when every notifier is gone.
class WatchSender {
 public:
  WatchSender();
  WatchSender(const WatchSender& other);
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender();

  // Records a change and wakes every receiver.
  void notify() const;
  // A new receiver; its first `next()` yields at once.
  WatchReceiver subscribe() const;

 private:
  std::shared_ptr<detail::Watch> state_;
};

// A change stream: yields once at its first poll, then once for each batch of changes made since
// the previous item (several notifications between two polls give one item).
class WatchReceiver {
 public:
  // nullopt once every notifier is gone and no change is unseen.
  asio::awaitable<std::optional<Unit>> next();

 private:
  friend class WatchSender;
  explicit WatchReceiver(std::shared_ptr<detail::Watch> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::Watch> state_;
  std::optional<std::uint64_t> seen_;
};

}  // namespace platform::async
