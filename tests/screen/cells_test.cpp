/*
 * Pins down the layout of the 25 by 80 cell memory and its bounds. Writes made through the cell
 * functions are compared with the raw bytes, then with a snapshot after writes that must have no
 * effect. The memory is shared and keeps what a test writes, so the second test takes its snapshot
 * after its own marks.
 */
#include "screen/cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/screen_text.h"

namespace qp {
namespace {

TEST(CellMemory, BytesLieRowAfterRowCharacterThenAttribute) {
  struct Case {
    int Row, Column;
    int Offset;  // of the character; the attribute follows
  };
  // The offset is ((row - 1) * 80 + column - 1) * 2; for 13, 41 that is (960 + 40) * 2 = 2000.
  const Case cases[] = {{1, 1, 0},   {1, 2, 2},      {1, 80, 158},  {2, 1, 160},
                        {2, 3, 164}, {13, 41, 2000}, {25, 80, 3998}};
  for (const Case& c : cases) {
    const auto character = static_cast<std::uint8_t>('A' + c.Row);
    const auto attribute = static_cast<std::uint8_t>(c.Column);
    WriteCell(c.Row, c.Column, character, attribute);
    EXPECT_EQ(character, CellBytes()[c.Offset]) << c.Row << "," << c.Column;
    EXPECT_EQ(attribute, CellBytes()[c.Offset + 1]) << c.Row << "," << c.Column;
    EXPECT_EQ(character, CellCharacter(c.Row, c.Column)) << c.Row << "," << c.Column;
    EXPECT_EQ(attribute, CellAttribute(c.Row, c.Column)) << c.Row << "," << c.Column;
  }
  // Row 2, column 3 still holds the 'C' from the loop; only its attribute may change.
  WriteCellAttribute(2, 3, 0x4F);
  EXPECT_EQ('A' + 2, CellBytes()[164]);
  EXPECT_EQ(0x4F, CellBytes()[165]);
}

TEST(CellMemory, CellsOffTheScreenAreNeverTouched) {
  WriteCell(1, 80, 'E', 0x1E);
  WriteCell(2, 1, 'S', 0x1E);
  const std::vector<std::uint8_t> before = test::Snapshot();
  // Without a check of each coordinate, 1, 81 and 0, 161 would both come out at offset 160, the
  // 'S' in row 2.
  const std::pair<int, int> outside[] = {{0, 1},   {1, 0},   {1, 81},  {26, 1},
                                         {25, 81}, {-1, -1}, {0, 161}, {100000, 1}};
  for (const auto& [row, column] : outside) {
    EXPECT_FALSE(OnScreen(row, column)) << row << "," << column;
    WriteCell(row, column, 0xEE, 0xEE);
    WriteCellAttribute(row, column, 0xEE);
    EXPECT_EQ(0, CellCharacter(row, column)) << row << "," << column;
    EXPECT_EQ(0, CellAttribute(row, column)) << row << "," << column;
  }
  // Column 81 is not the next row's first cell.
  EXPECT_EQ(before, test::Snapshot());
}

}  // namespace
}  // namespace qp
