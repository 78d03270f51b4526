#pragma once
// Tables indexed by an enumeration: each entry names its enumerator, so that a table and its
// enumeration cannot fall out of step unseen.

#include <cstddef>
#include <iterator>

namespace vorn::bench {

// Whether every entry of `table` stands at its enumerator's index.
template <class Entry, std::size_t N, class Key>
constexpr bool in_enum_order(const Entry (&table)[N], Key Entry::*key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].*key) != i) return false;
  }
  return true;
}

}  // namespace vorn::bench
