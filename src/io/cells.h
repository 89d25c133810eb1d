// The cell memory: the 80 x 25 text screen as two bytes per cell, character
// then attribute, row after row. The terminal backend shows it.
#pragma once

#include <cstdint>

namespace qp {

inline constexpr int ScreenRows = 25;
inline constexpr int ScreenColumns = 80;
inline constexpr int CellMemorySize = ScreenRows * ScreenColumns * 2;

/// The byte at `offset`; 0 for an offset outside the cell memory.
std::uint8_t ReadCellByte(int offset);

/// Stores `value` at `offset`; an offset outside the cell memory is skipped.
void WriteCellByte(int offset, std::uint8_t value);

/// All 4000 bytes, for the backend that shows them.
const std::uint8_t* CellBytes();

/// The display-kind byte (0xB4 monochrome, anything else colour); the host
/// reports colour.
std::uint8_t DisplayKindByte();

/// Replaces the display-kind byte (tests of monochrome detection).
void SetDisplayKindByte(std::uint8_t value);

}  // namespace qp
