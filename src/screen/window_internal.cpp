#include "screen/window_internal.h"

#include "screen/cells.h"
#include "screen/console.h"

namespace qp {

void PrintClipped(int row, int column, std::string_view text) {
  if (row < 1 || row > kScreenRows || column > kScreenColumns) return;
  if (column < 1) {
    const auto hidden = static_cast<std::size_t>(1 - static_cast<long long>(column));
    if (hidden >= text.size()) return;
    text.remove_prefix(hidden);
    column = 1;
  }
  const auto room = static_cast<std::size_t>(kScreenColumns + 1 - column);
  if (text.size() > room) text = text.substr(0, room);
  SetCursor(row, column);
  PrintScreen(text, false);
}

}  // namespace qp
