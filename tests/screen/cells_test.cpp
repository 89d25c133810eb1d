#include "screen/cells.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(CellMemory, BytesLieRowAfterRowCharacterThenAttribute) {
  // Row 2, column 3 starts at (2 - 1) * 160 + (3 - 1) * 2.
  WriteCellByte(164, 'Q');
  WriteCellByte(165, 0x1E);
  EXPECT_EQ('Q', ReadCellByte(164));
  EXPECT_EQ(0x1E, ReadCellByte(165));
  EXPECT_EQ('Q', CellBytes()[164]);
  EXPECT_EQ(0x1E, CellBytes()[165]);
  WriteCellByte(3999, 0x4F);
  EXPECT_EQ(0x4F, ReadCellByte(3999));
  EXPECT_EQ(4000, CellMemorySize);
}

TEST(CellMemory, OffsetsOutsideAreNeverTouched) {
  WriteCellByte(0, 'A');
  WriteCellByte(3999, 0x07);
  for (const int offset : {-1, -160, 4000, 4001, 100000}) {
    WriteCellByte(offset, 0xEE);
    EXPECT_EQ(0, ReadCellByte(offset)) << "offset " << offset;
  }
  EXPECT_EQ('A', ReadCellByte(0));
  EXPECT_EQ(0x07, ReadCellByte(3999));
}

TEST(CellMemory, HostReportsColourUntilToldOtherwise) {
  EXPECT_NE(0xB4, DisplayKindByte());
  SetDisplayKindByte(0xB4);
  EXPECT_EQ(0xB4, DisplayKindByte());
  SetDisplayKindByte(0xD4);
  EXPECT_EQ(0xD4, DisplayKindByte());
}

}  // namespace
}  // namespace qp
