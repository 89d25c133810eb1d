// Reading the cell memory back: the one screen reader of the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/cells.h"

namespace qp::test {

/// The character of the cell at row, column; 0 off the screen.
inline std::uint8_t CharAt(int row, int column) { return CellCharacter(row, column); }

/// The attribute of the cell at row, column; 0 off the screen.
inline std::uint8_t AttrAt(int row, int column) { return CellAttribute(row, column); }

/// The characters of `count` cells from row, column.
inline std::string CharsAt(int row, int column, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(CharAt(row, column + i));
  return text;
}

/// The attributes of `count` cells from row, column.
inline std::vector<int> AttrsAt(int row, int column, int count) {
  std::vector<int> attributes;
  for (int i = 0; i < count; ++i) attributes.push_back(AttrAt(row, column + i));
  return attributes;
}

/// A copy of all the cell memory's bytes.
inline std::vector<std::uint8_t> Snapshot() {
  return std::vector<std::uint8_t>(CellBytes(), CellBytes() + kCellMemorySize);
}

}  // namespace qp::test
