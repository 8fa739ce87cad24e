// Every failure of an App operation leaves as the application's error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <utility>

#include "app/app/app.hpp"

namespace quorvel_node::app {

// Runs `body`; whatever it throws leaves as the application's error (rethrow_as_app_error).
template <class T>
boost::asio::awaitable<T> as_app_errors(boost::asio::awaitable<T> body) {
  std::exception_ptr failure;
  try {
    co_return co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  // Converted outside the handler: a coroutine may not suspend inside one, and the caller's
  // resumption after this frame's throw must not be inside one either.
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    rethrow_as_app_error();
  }
}

}  // namespace quorvel_node::app
