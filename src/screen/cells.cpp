/*
 * Keeps the whole text screen in one static array. Row and column are checked before they become
 * an offset, so a window or shadow that hangs over an edge loses just the cells outside. CellBytes
 * hands out the array itself, not a copy, so later writes show through its pointer.
 */
#include "screen/cells.h"

#include <array>

#include "screen/cells_internal.h"

namespace qp {
namespace {

// A program starts on a screen of blanks in light grey on black.
std::array<std::uint8_t, kCellMemorySize> MakeStartCells() {
  std::array<std::uint8_t, kCellMemorySize> cells{};
  for (int offset = 0; offset < kCellMemorySize; offset += 2) {
    cells[offset] = ' ';
    cells[offset + 1] = 0x07;
  }
  return cells;
}

std::array<std::uint8_t, kCellMemorySize> g_cells = MakeStartCells();

// 0xD4 is the low byte of the colour adapter's CRT port, 0x3D4.
std::uint8_t g_display_kind = 0xD4;

// Checks nothing, so OnScreen has to hold first. Row 2, column 3 gives 160 + 4 = 164; row 25,
// column 80 gives 3998, whose attribute at 3999 is the last byte.
int CellOffset(int row, int column) { return (row - 1) * kScreenColumns * 2 + (column - 1) * 2; }

}  // namespace

bool OnScreen(int row, int column) {
  return row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns;
}

std::uint8_t CellCharacter(int row, int column) {
  return OnScreen(row, column) ? g_cells[CellOffset(row, column)] : 0;
}

std::uint8_t CellAttribute(int row, int column) {
  return OnScreen(row, column) ? g_cells[CellOffset(row, column) + 1] : 0;
}

void WriteCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  if (!OnScreen(row, column)) return;
  g_cells[CellOffset(row, column)] = character;
  g_cells[CellOffset(row, column) + 1] = attribute;
}

void WriteCellAttribute(int row, int column, std::uint8_t attribute) {
  if (OnScreen(row, column)) g_cells[CellOffset(row, column) + 1] = attribute;
}

const std::uint8_t* CellBytes() { return g_cells.data(); }

std::uint8_t DisplayKindByte() { return g_display_kind; }

void SetDisplayKindByte(std::uint8_t value) { g_display_kind = value; }

}  // namespace qp
