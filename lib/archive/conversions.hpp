// How lower errors become the archive's `Error` inside archive operations: a storage failure
// becomes `Db`; a failure of the side tips becomes `SideTips` over the side tips' `Error`.
#pragma once

#include <utility>

#include "lib/archive/error.hpp"
#include "lib/archive/side_tips/error.hpp"
#include "lib/util/db/error.hpp"
#include "platform/error/nest.hpp"

namespace halvern::archive::conversions {

// Runs `f`; a storage failure becomes `Db`, transparent over it.
template <class F>
decltype(auto) db(F&& f) {
  return platform::converted<util::db::Error>(std::forward<F>(f), Error::db);
}

// Runs `f`, a side-tips operation; the side tips' failure becomes `SideTips`, transparent over it.
template <class F>
decltype(auto) side_tips(F&& f) {
  return platform::converted<side_tips::error::Error>(std::forward<F>(f), Error::side_tips);
}

// Runs `f`, a read of the side tips' databases; a storage failure becomes `SideTips` over the
// side tips' `Db`.
template <class F>
decltype(auto) side_tips_read(F&& f) {
  return side_tips([&]() -> decltype(auto) {
    return platform::converted<util::db::Error>(std::forward<F>(f), side_tips::error::Error::db);
  });
}

// Runs `f`, a side-tips operation that throws `Detail`; that becomes `SideTips` over `outer`
// (the side tips' variant naming the operation), which is nested over it.
template <class Detail, class F>
decltype(auto) side_tips_op(side_tips::error::Error outer, F&& f) {
  return side_tips([&]() -> decltype(auto) {
    return platform::converted<Detail>(std::forward<F>(f), [&] { return std::move(outer); });
  });
}

}  // namespace halvern::archive::conversions
