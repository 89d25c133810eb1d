// The SORT filter: orders the lines of a text by the text from a start
// column on, as the DOS filter of the same name does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

/// How the lines are ordered.
struct SortOptions {
  bool Descending = false;      ///< /R
  std::size_t StartColumn = 1;  ///< /+n, 1-based
};

/// Reads the switches (/R and /+n, in either letter case, one or several per
/// argument). False with `error` set for anything else.
bool ParseSortSwitches(const std::vector<std::string>& arguments, SortOptions& options,
                       std::string& error);

/// The lines of `input` in order. A line ends after each LF; the key is the
/// line from StartColumn on, without its LF or the CR before it, compared
/// byte by byte with a-z as A-Z; equal keys keep their input order. Every
/// byte comes out unchanged; a last line without a line end that does not
/// stay last gets the line end of the line before it, so that it does not
/// run into the next one.
std::string SortLines(std::string_view input, const SortOptions& options);

}  // namespace qp
