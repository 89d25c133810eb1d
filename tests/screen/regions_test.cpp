/*
 * Tests copying rectangles of the screen to and from buffers of 16-bit integers, with the helpers
 * that size the buffer, give the video address and read a cell's foreground. A caller gets the
 * element count from RegionSize, fills the buffer with SaveRegion and hands it with the same
 * bounds to RestoreRegion. Bounds run left, right, top, bottom, while the cell functions take row
 * before column. The tests share one screen and one display kind byte, which the fixture resets.
 */
#include "screen/regions.h"

#include <gtest/gtest.h>

#include <vector>

#include "io/base/failure.h"
#include "screen/cells.h"
#include "screen/cells_internal.h"
#include "screen/console.h"
#include "screen/screen_cells.h"
#include "support/failure_capture.h"

namespace qp::test {
namespace {

// A blank screen in light grey on black, and the colour display kind put back.
class RegionsTest : public ScreenTest {
 protected:
  // CellsOffTheScreenAreSkipped writes this same blank and attribute back before comparing
  // snapshots, so the two must agree.
  RegionsTest() : ScreenTest(' ', 0x07) {}
  void TearDown() override {
    // The display kind outlasts a test: DisplayKindChoosesTheAddress ends with 0xB5 set.
    SetDisplayKindByte(0xD4);
    ScreenTest::TearDown();
  }
};

TEST_F(RegionsTest, DisplayKindChoosesTheAddress) {
  struct Case {
    std::uint8_t kind;
    float segment;
    float colour;
  };
  // The segments are 0xB000 and 0xB800 read as signed 16-bit numbers: 45056 - 65536 = -20480 and
  // 47104 - 65536 = -18432. Of these kinds only 0xB4 selects the first; its neighbour 0xB5 does
  // not.
  const Case cases[] = {{0xB4, -20480, 0}, {0xD4, -18432, 1}, {0x00, -18432, 1}, {0xB5, -18432, 1}};
  for (const Case& c : cases) {
    SetDisplayKindByte(c.kind);
    EXPECT_EQ(c.segment, VideoSegment()) << "kind " << int(c.kind);
    EXPECT_EQ(c.colour, IsColourDisplay()) << "kind " << int(c.kind);
  }
}

TEST_F(RegionsTest, ForeColourAtReportsBlinkAsSixteenUp) {
  // The colour is the low four bits plus 16 when bit 7 is set, so 0x9E gives 14 + 16 = 30.
  // Background bits do not count: 0x70 gives 0.
  const std::pair<int, int> cases[] = {{0x1E, 14}, {0x9E, 30}, {0x8F, 31}, {0x07, 7},
                                       {0x70, 0},  {0xF0, 16}, {0x80, 16}, {0x4F, 15}};
  for (const auto& [attribute, colour] : cases) {
    WriteCellAttribute(12, 80, static_cast<std::uint8_t>(attribute));
    EXPECT_EQ(colour, ForeColourAt(12, 80)) << "attribute " << attribute;
  }
  // Cells off the screen are not read: row 12, column 81 is not row 13, column 1.
  WriteCellAttribute(13, 1, 0x1E);
  EXPECT_EQ(0, ForeColourAt(12, 81));
  EXPECT_EQ(0, ForeColourAt(26, 1));
  EXPECT_EQ(0, ForeColourAt(0, 0));
}

TEST_F(RegionsTest, RegionSizeCountsTwoElementsPerCell) {
  // 80 columns * 25 rows * 2 = 4000 elements.
  EXPECT_EQ(4000, RegionSize(1, 80, 1, 25));
  EXPECT_EQ(2, RegionSize(7, 7, 3, 3));
  EXPECT_EQ(8, RegionSize(10, 11, 5, 6));
  // 200 * 200 * 2 = 80000, which must be reported and not wrapped.
  EXPECT_EQ(FailureCode::Overflow, RaisedFailure([] { RegionSize(1, 200, 1, 200); }).Code)
      << "a count beyond 16 bits";
}

TEST_F(RegionsTest, SaveTakesCharacterThenAttributeInScreenOrder) {
  WriteCell(1, 1, 'A', 0x1E);
  // The fill of -1 shows up any element that the save leaves unwritten.
  std::vector<std::int16_t> one(RegionSize(1, 1, 1, 1), -1);
  SaveRegion(1, 1, 1, 1, one, VideoSegment());
  EXPECT_EQ((std::vector<std::int16_t>{'A', 0x1E}), one);

  // Bytes above 127 are zero-extended.
  WriteCell(5, 10, 'a', 0x9E);
  WriteCell(5, 11, 'b', 0x17);
  WriteCell(6, 10, 0xDB, 0x4F);
  WriteCell(6, 11, 'd', 0x70);
  std::vector<std::int16_t> square(RegionSize(10, 11, 5, 6));
  SaveRegion(10, 11, 5, 6, square, VideoSegment());
  EXPECT_EQ((std::vector<std::int16_t>{'a', 0x9E, 'b', 0x17, 0xDB, 0x4F, 'd', 0x70}), square);
}

TEST_F(RegionsTest, RestoreGivesBackExactlyWhatWasSaved) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      // The casts keep the low eight bits. As 7 is odd, 256 cells in a row have different
      // characters, so a shifted copy cannot pass for the right one.
      const int cell = row * kScreenColumns + column;
      WriteCell(row, column, static_cast<std::uint8_t>(cell * 7 + 3),
                static_cast<std::uint8_t>(cell * 5 + 1));
    }
  }
  const std::vector<std::uint8_t> before = Snapshot();
  SetColours(14, 4);
  SetCursor(3, 4);
  // 53 columns * 9 rows * 2 = 954 elements.
  std::vector<std::int16_t> buffer(RegionSize(15, 67, 8, 16));
  SaveRegion(15, 67, 8, 16, buffer, VideoSegment());
  for (int row = 8; row <= 16; ++row) {
    for (int column = 15; column <= 67; ++column) {
      // The whole saved region is spoiled first; otherwise a restore that did nothing would pass.
      WriteCell(row, column, 'x', 0x4E);
    }
  }
  // 45056 is the monochrome address written unsigned; both select the one screen.
  RestoreRegion(15, 67, 8, 16, buffer, 45056.0f);
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(0x4E, CurrentAttribute());
  EXPECT_EQ(3, CursorRow());
  EXPECT_EQ(4, CursorColumn());
}

TEST_F(RegionsTest, RestoreWritesOnlyTheLowByte) {
  // 0x141 keeps 0x41, which is 'A', and 0x21E keeps 0x1E.
  const std::vector<std::int16_t> buffer = {0x141, 0x21E};
  RestoreRegion(2, 2, 2, 2, buffer, -18432.0f);
  EXPECT_EQ('A', CharAt(2, 2));
  EXPECT_EQ(0x1E, AttrAt(2, 2));
}

TEST_F(RegionsTest, AddressIsRoundedHalfToEvenAndMustSelectTheScreen) {
  std::vector<std::int16_t> buffer(2);
  // -20480.5 rounds to -20480, 0xB000; 47104 is 0xB800.
  SaveRegion(1, 1, 1, 1, buffer, -20480.5f);
  SaveRegion(1, 1, 1, 1, buffer, 47104.0f);
  // The last two are 0xB001 and 0xB801, one past the accepted addresses: a near miss is refused as
  // well.
  const float others[] = {0.0f, -20479.0f, 47105.0f};
  for (const float address : others) {
    const Failure failure = RaisedFailure([&] { SaveRegion(1, 1, 1, 1, buffer, address); });
    EXPECT_EQ(FailureCode::IllegalFunctionCall, failure.Code) << "address " << address;
    EXPECT_EQ(kWindowModule, failure.Module) << "address " << address;
  }
  // 70000 does not fit in 16 bits, even unsigned, so the failure is Overflow and not the one for a
  // wrong address.
  EXPECT_EQ(FailureCode::Overflow,
            RaisedFailure([&] { SaveRegion(1, 1, 1, 1, buffer, 70000.0f); }).Code);
}

TEST_F(RegionsTest, EmptyBoundsCopyNothing) {
  std::vector<std::int16_t> buffer = {11, 22};
  // Here the right column lies before the left one; in the next call the bottom row lies above the
  // top one.
  SaveRegion(5, 4, 1, 1, buffer, VideoSegment());
  SaveRegion(1, 1, 3, 2, buffer, VideoSegment());
  EXPECT_EQ((std::vector<std::int16_t>{11, 22}), buffer);
  const std::vector<std::uint8_t> before = Snapshot();
  RestoreRegion(5, 4, 1, 1, buffer, VideoSegment());
  RestoreRegion(1, 1, 3, 2, buffer, VideoSegment());
  EXPECT_EQ(before, Snapshot());
}

TEST_F(RegionsTest, CellsOffTheScreenAreSkipped) {
  // Columns 79 to 82 of row 25: only 79 and 80 exist; nothing wraps or spills.
  const std::vector<std::uint8_t> before = Snapshot();
  // All 16 elements are 'z', so each restored cell gets 'z' as its attribute too.
  std::vector<std::int16_t> buffer(RegionSize(79, 82, 25, 26), 'z');
  RestoreRegion(79, 82, 25, 26, buffer, VideoSegment());
  EXPECT_EQ("zz", CharsAt(25, 79, 2));
  EXPECT_EQ((std::vector<int>{'z', 'z'}), AttrsAt(25, 79, 2));
  // Put those two back: the rest of the screen was never touched.
  for (const int column : {79, 80}) WriteCell(25, column, ' ', 0x07);
  EXPECT_EQ(before, Snapshot());

  WriteCell(25, 80, 'E', 'z');
  // A skipped cell still has its two elements in the buffer: column 81 leaves its pair at -1.
  std::vector<std::int16_t> saved(RegionSize(80, 81, 25, 25), -1);
  SaveRegion(80, 81, 25, 25, saved, VideoSegment());
  EXPECT_EQ((std::vector<std::int16_t>{'E', 'z', -1, -1}), saved);
}

TEST_F(RegionsTest, BufferTooShortForTheRegion) {
  std::vector<std::int16_t> grown;
  WriteCell(4, 4, 'g', 0x07);
  // Saving enlarges a buffer that is too short, here from nothing to 2 cells * 2 elements.
  SaveRegion(4, 5, 4, 4, grown, VideoSegment());
  ASSERT_EQ(4u, grown.size());
  EXPECT_EQ('g', grown[0]);

  const std::vector<std::uint8_t> before = Snapshot();
  // Three elements for a region that needs four: the first cell is complete, the second lacks its
  // attribute.
  const std::vector<std::int16_t> short_buffer = {'s', 0x4E, 's'};
  EXPECT_EQ(FailureCode::SubscriptOutOfRange,
            RaisedFailure([&] { RestoreRegion(4, 5, 4, 4, short_buffer, VideoSegment()); }).Code)
      << "a short buffer";
  // Not even the complete first cell was written, so the length must be checked before any cell is
  // changed.
  EXPECT_EQ(before, Snapshot());
}

}  // namespace
}  // namespace qp::test
