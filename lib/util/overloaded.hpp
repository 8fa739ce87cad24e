// A visitor made of several lambdas, for std::visit over a variant.
#pragma once

namespace halvern::util {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Clang 16 does not deduce an aggregate's template arguments without a guide.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace halvern::util
