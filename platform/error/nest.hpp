// Nesting one error over another, and turning a lower layer's errors into an upper layer's.
//
//   platform::throw_nested_over(Error::send_event(), EventQueueClosed());
//   return platform::converted<lmdb::Error>([&] { return env.begin_write(); },
//                                           [] { return Error::db_env(); });
//
// A converted error that is transparent is nested as `rethrow_transparent` nests it, so a rendered
// chain shows each text once.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "platform/error/error.hpp"

namespace platform {

// Inside a catch block: throws `outer` over the handled exception (transparently when `outer` is
// a transparent `Error`).
template <class E>
[[noreturn]] void throw_over_handled(E outer) {
  if constexpr (std::is_base_of_v<Error, E>) {
    // Through the base: some errors name a factory of their own `transparent`.
    if (static_cast<const Error&>(outer).transparent()) rethrow_transparent(std::move(outer));
  }
  std::throw_with_nested(std::move(outer));
}

// Throws `outer` nested over `cause` exactly as given (a transparent `outer` included): a stored
// exception (`outer` alone when it is null) or an exception object.
template <class E, class C>
[[noreturn]] void throw_nested_over(E outer, C cause) {
  if constexpr (std::is_same_v<C, std::exception_ptr>) {
    if (!cause) throw std::move(outer);
    try {
      std::rethrow_exception(std::move(cause));
    } catch (...) {
      std::throw_with_nested(std::move(outer));
    }
  } else {
    try {
      throw std::move(cause);
    } catch (...) {
      std::throw_with_nested(std::move(outer));
    }
  }
}

namespace detail {

template <class Lower, class Outer>
auto outer_for(Outer& outer, const Lower& lower) {
  if constexpr (std::is_invocable_v<Outer&, const Lower&>)
    return outer(lower);
  else
    return outer();
}

template <class Lower, class... Rest, class Outer>
[[noreturn]] void convert_handled(Outer& outer) {
  try {
    throw;
  } catch (const Lower& lower) {
    throw_over_handled(outer_for(outer, lower));
  } catch (...) {
    if constexpr (sizeof...(Rest) > 0) convert_handled<Rest...>(outer);
    throw;
  }
}

}  // namespace detail

// Inside a catch block: the first of `Lower...` (tried in order) that matches the handled
// exception becomes the error `outer` makes (from the caught error, or from nothing) thrown over
// it; any other exception is rethrown as it is. For a conversion kept out of a header, where the
// call sites only catch and hand over.
template <class... Lower, class Outer>
[[noreturn]] void rethrow_converted(Outer&& outer) {
  static_assert(sizeof...(Lower) > 0, "name the lower errors to convert");
  static_assert(!(std::is_same_v<std::remove_cv_t<Lower>, std::exception> || ...),
                "a catch set of bare std::exception would report a bug as a lower failure");
  detail::convert_handled<Lower...>(outer);
}

// Runs `f`; an exception of one of `Lower...` (tried in order) becomes the error `outer` makes
// (from the caught error, or from nothing) thrown over it; any other exception passes unchanged.
// The catch set is explicit and never bare `std::exception`, so a bug below is not reported as
// the lower layer's failure.
template <class... Lower, class F, class Outer>
decltype(auto) converted(F&& f, Outer&& outer) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    rethrow_converted<Lower...>(outer);
  }
}

}  // namespace platform
