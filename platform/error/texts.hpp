// The display texts of an error class's variants, kept in one table in the class's .cpp:
//
//   constexpr platform::TextTable<Kind, 2> kTexts({
//       {Kind::OddLength, "odd number of digits"},
//       {Kind::InvalidCharacter, "invalid character {} at position {}"},
//   });
//   ... Error(kind, kTexts.format(kind, {quoted_char(c), std::to_string(i)})) ...
//
// Rows follow the enumeration's order; a table with a row out of place does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// `pattern` with each "{}" replaced by the next of `values`, in order, and each "{N}" (one digit)
// by the value at index N; a placeholder without its value stays as it is, and unused values are
// dropped.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

namespace detail {
// A Kind past the end of its table: a table shorter than its enumeration (`platform::fatal`).
[[noreturn]] void kind_outside_table(std::size_t index);
}  // namespace detail

template <class Kind, std::size_t N>
class TextTable {
 public:
  struct Row {
    Kind kind;
    std::string_view pattern;
  };

  consteval TextTable(const Row (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      if (static_cast<std::size_t>(rows[i].kind) != i) throw "rows must follow the Kind order";
      patterns_[i] = rows[i].pattern;
    }
  }

  // The variant's pattern as written in the table.
  constexpr std::string_view pattern(Kind kind) const {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= N) detail::kind_outside_table(index);
    return patterns_[index];
  }
  // The variant's text: its pattern filled with `values`.
  std::string format(Kind kind, std::initializer_list<std::string_view> values = {}) const {
    return fill(pattern(kind), values);
  }

 private:
  std::array<std::string_view, N> patterns_{};
};

}  // namespace platform
