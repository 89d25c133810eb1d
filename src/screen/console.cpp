#include "screen/console.h"

#include "io/base/failure.h"
#include "screen/cells.h"
#include "screen/console_internal.h"
#include "screen/terminal_posix.h"

namespace qp {
namespace {

// Rows 1 to 24 take printed text; row 25 is outside the scrolling viewport.
constexpr int kViewportRows = 24;

struct ConsoleState {
  int Row = 1;
  int Column = 1;
  std::uint8_t Attribute = 0x07;
  bool Visible = false;
  // The rest of a key whose bytes come one per WaitKey (the scan code after NUL).
  std::string PendingKey;
};

ConsoleState g_console;
KeySource g_key_source = nullptr;

void FillRow(int row, std::uint8_t attribute) {
  for (int column = 1; column <= kScreenColumns; ++column) WriteCell(row, column, ' ', attribute);
}

void ScrollViewport() {
  for (int row = 1; row < kViewportRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      WriteCell(row, column, CellCharacter(row + 1, column), CellAttribute(row + 1, column));
    }
  }
  FillRow(kViewportRows, g_console.Attribute);
}

void LineEnd() {
  if (g_console.Row >= kViewportRows) {
    ScrollViewport();
    g_console.Row = kViewportRows;
  } else {
    ++g_console.Row;
  }
  g_console.Column = 1;
}

}  // namespace

void SetCursor(std::optional<int> row, std::optional<int> column, std::optional<int> visible) {
  // Every argument is checked before anything moves, so a refused call leaves
  // the cursor where it was.
  if (row && (*row < 1 || *row > kScreenRows)) RaiseFailure(FailureCode::IllegalFunctionCall);
  if (column && (*column < 1 || *column > kScreenColumns))
    RaiseFailure(FailureCode::IllegalFunctionCall);
  if (visible && *visible != 0 && *visible != 1) RaiseFailure(FailureCode::IllegalFunctionCall);
  if (row) g_console.Row = *row;
  if (column) g_console.Column = *column;
  if (visible) g_console.Visible = *visible == 1;
}

void SetColours(std::optional<int> fore, std::optional<int> back) {
  if (fore && (*fore < 0 || *fore > 31)) RaiseFailure(FailureCode::IllegalFunctionCall);
  if (back && (*back < 0 || *back > 15)) RaiseFailure(FailureCode::IllegalFunctionCall);
  std::uint8_t attribute = g_console.Attribute;
  if (fore) {
    attribute =
        static_cast<std::uint8_t>((attribute & 0x70) | (*fore % 16) | (*fore >= 16 ? 0x80 : 0));
  }
  if (back) {
    attribute = static_cast<std::uint8_t>((attribute & 0x8F) | ((*back % 8) << 4));
  }
  g_console.Attribute = attribute;
}

void ClearScreen() {
  for (int row = 1; row <= kScreenRows; ++row) FillRow(row, g_console.Attribute);
  g_console.Row = 1;
  g_console.Column = 1;
}

void PrintScreen(std::string_view text, bool lineEnd) {
  const auto room = static_cast<std::size_t>(kScreenColumns + 1 - g_console.Column);
  if (text.size() > room && g_console.Column != 1) LineEnd();
  for (const char character : text) {
    if (g_console.Column > kScreenColumns) LineEnd();
    WriteCell(g_console.Row, g_console.Column, static_cast<std::uint8_t>(character),
              g_console.Attribute);
    ++g_console.Column;
  }
  if (lineEnd) LineEnd();
}

std::string WaitKey() {
  // With no screen in sight nobody knows a key is awaited: the wait passes at
  // once and leaves standard input alone, so that a scheduled run never stops.
  if (g_key_source == nullptr && !TerminalActive()) return std::string(1, kNoScreenKey);
  if (g_console.PendingKey.empty()) {
    TerminalRefresh();
    g_console.PendingKey = g_key_source != nullptr ? g_key_source() : TerminalReadKey();
    if (g_console.PendingKey.empty()) throw InputEnded{};
  }
  std::string key(1, g_console.PendingKey.front());
  g_console.PendingKey.erase(0, 1);
  return key;
}

void SetKeySource(KeySource source) { g_key_source = source; }

void ShowScreen() { TerminalRefresh(); }

int CursorRow() { return g_console.Row; }

int CursorColumn() { return g_console.Column; }

bool CursorVisible() { return g_console.Visible; }

std::uint8_t CurrentAttribute() { return g_console.Attribute; }

void ResetConsole() { g_console = ConsoleState{}; }

}  // namespace qp
