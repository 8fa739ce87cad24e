// How lower errors become the archive's `Error` inside archive operations: a storage failure
// becomes `Db`; a failure of the side tips becomes `SideTips` over the side tips' `Error`.
#pragma once

#include <utility>

#include "lib/archive/error.hpp"
#include "lib/archive/side_tips/error.hpp"
#include "lib/util/db/error.hpp"

namespace halvern::archive::conversions {

// Runs `f`; a storage failure becomes `Db`, transparent over it.
template <class F>
decltype(auto) db(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const util::db::Error& e) {
    error::rethrow_transparent(Error::db(e));
  }
}

// Runs `f`, a read of the side tips' databases; a storage failure becomes `SideTips` over the
// side tips' `Db`.
template <class F>
decltype(auto) side_tips_read(F&& f) {
  try {
    try {
      return std::forward<F>(f)();
    } catch (const util::db::Error& e) {
      error::rethrow_transparent(side_tips::error::Error::db(e));
    }
  } catch (const side_tips::error::Error& e) {
    error::rethrow_transparent(Error::side_tips(e));
  }
}

// Runs `f`, a side-tips operation that throws `Detail`; that becomes `SideTips` over `outer`
// (the side tips' variant naming the operation), which is nested over it.
template <class Detail, class F>
decltype(auto) side_tips_op(side_tips::error::Error outer, F&& f) {
  try {
    try {
      return std::forward<F>(f)();
    } catch (const Detail&) {
      std::throw_with_nested(std::move(outer));
    }
  } catch (const side_tips::error::Error& e) {
    error::rethrow_transparent(Error::side_tips(e));
  }
}

}  // namespace halvern::archive::conversions
