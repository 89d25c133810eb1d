// ASCII letter case, as DOS folds names and words: only a to z and A to Z
// have a case; every byte above 127 stays what it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace qp {

/// `c` with a small ASCII letter made capital; every other byte unchanged.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `c` with a capital ASCII letter made small; every other byte unchanged.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// True when `a` and `b` are the same bytes but for the case of ASCII letters.
constexpr bool AsciiSameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace qp
