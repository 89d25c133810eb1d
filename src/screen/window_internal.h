// Small pieces shared by the window drawing and its effects.
#pragma once

#include <string>
#include <string_view>

#include "io/base/failure.h"
#include "io/base/numbers.h"

namespace qp {

/// A real expression, rounded half to even to the integer where it is used.
inline int WholeNumber(double value) { return RoundToInteger(static_cast<float>(value)); }

/// `count` copies of the first character of `piece`; a negative count or an
/// empty piece is failure 5.
inline std::string RepeatPiece(std::string_view piece, int count) {
  if (count < 0 || piece.empty()) RaiseFailure(FailureCode::IllegalFunctionCall);
  return std::string(static_cast<std::size_t>(count), piece.front());
}

/// Prints `text` from row, column through the console, leaving out whatever
/// falls outside the screen, so that nothing wraps onto another row.
void PrintClipped(int row, int column, std::string_view text);

}  // namespace qp
