// The cell memory: the 80 x 25 text screen as two bytes per cell, character
// then attribute, row after row. The terminal backend shows it.
#pragma once

#include <cstdint>

namespace qp {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kCellMemorySize = kScreenRows * kScreenColumns * 2;

/// True for row 1..25, column 1..80.
bool OnScreen(int row, int column);

/// The character of the cell at `row`, `column`; 0 off the screen.
std::uint8_t CellCharacter(int row, int column);

/// The attribute of the cell at `row`, `column`; 0 off the screen.
std::uint8_t CellAttribute(int row, int column);

/// Stores both bytes of a cell; a cell off the screen is skipped.
void WriteCell(int row, int column, std::uint8_t character, std::uint8_t attribute);

/// Stores the attribute of a cell and keeps its character; off the screen: skipped.
void WriteCellAttribute(int row, int column, std::uint8_t attribute);

/// All 4000 bytes, for the backend that shows them.
const std::uint8_t* CellBytes();

/// The display-kind byte (0xB4 monochrome, anything else colour); the host
/// reports colour.
std::uint8_t DisplayKindByte();

}  // namespace qp
