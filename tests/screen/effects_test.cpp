#include "screen/effects.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/screen_cells.h"
#include "support/failure_capture.h"

namespace qp {

void PrintTo(const ExplodeBox& box, std::ostream* out) {
  *out << "{" << box.Top << ", " << box.Left << ", " << box.Bottom << ", " << box.Right << "}";
}

std::ostream& operator<<(std::ostream& out, const ExplodeBox& box) {
  PrintTo(box, &out);
  return out;
}

}  // namespace qp

namespace qp::test {
namespace {

using EffectsTest = ScreenTest;

TEST(ExplodePasses, WorkedExamples) {
  struct Case {
    float top, left, bottom, right;
    int step;
    std::vector<ExplodeBox> passes;  // {top, left, bottom, right}
  };
  const Case cases[] = {
      // Explode 1 on 9, 20, 15, 60: step INT(40 / 6) = 6, four passes.
      {9, 20, 15, 60, 6, {{11, 34, 13, 46}, {10, 28, 14, 52}, {9, 22, 15, 58}, {9, 20, 15, 60}}},
      // Explode 2 on the error window: rows reach 8 and 15 in passes 3 and 4,
      // the columns snap to 15 and 67 in pass 9.
      {8,
       15,
       15,
       67,
       3,
       {{10, 38, 12, 44},
        {9, 35, 13, 47},
        {8, 32, 14, 50},
        {8, 29, 15, 53},
        {8, 26, 15, 56},
        {8, 23, 15, 59},
        {8, 20, 15, 62},
        {8, 17, 15, 65},
        {8, 15, 15, 67}}},
      // The overshoot: BoxLeft lands on 10, BoxRight then passes 17.
      {2, 10, 12, 17, 3, {{6, 10, 8, 16}, {5, 10, 9, 19}, {4, 10, 10, 19}, {3, 10, 11, 19}}},
      // Explode 3: one column at a time.
      {5, 10, 8, 16, 1, {{5, 12, 7, 14}, {5, 11, 8, 15}}},
      // Width and height of at most 3: the loop test fails at once.
      {10, 10, 13, 13, 3, {}},
      {1, 1, 2, 4, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.passes, ExplodePasses(c.top, c.left, c.bottom, c.right, c.step))
        << "window " << c.top << ", " << c.left << ", " << c.bottom << ", " << c.right << " step "
        << c.step;
  }
}

TEST(ExplodePasses, StepOneNeverLeavesTheWindow) {
  for (int right = 17; right <= 80; right += 7) {
    for (int bottom = 6; bottom <= 25; bottom += 3) {
      const std::vector<ExplodeBox> passes = ExplodePasses(4, 10, bottom, right, 1);
      for (const ExplodeBox& box : passes) {
        EXPECT_TRUE(box.Left >= 10 && box.Right <= right && box.Top >= 4 && box.Bottom <= bottom)
            << box << " in 4, 10, " << bottom << ", " << right;
      }
      EXPECT_FALSE(passes.empty()) << "right " << right << " bottom " << bottom;
    }
  }
}

TEST(ExplodePasses, StepZeroIsANegativeRepeatCount) {
  // Explode 1 on a window narrower than it is high: INT(7 / 10) = 0.
  const Failure failure = RaisedFailure([] { ExplodePasses(2, 10, 12, 17, 0); });
  EXPECT_EQ(FailureCode::IllegalFunctionCall, failure.Code);
  EXPECT_EQ(kWindowModule, failure.Module);
}

TEST_F(EffectsTest, ExplodeFrameDrawsEachPassOverTheLastInTheCurrentColours) {
  SetColours(14, 4);
  ExplodeFrame(2, 10, 12, 17, 3, Cp437("┌"), Cp437("┐"), Cp437("└"), Cp437("┘"), Cp437("│"),
               Cp437("─"));
  // The last pass: rows 3 to 11, columns 10 to 19; earlier frames lie inside it.
  EXPECT_EQ(Cp437("┌────────┐"), CharsAt(3, 10, 10));
  for (int row = 4; row <= 10; ++row) EXPECT_EQ(Cp437("│        │"), CharsAt(row, 10, 10)) << row;
  EXPECT_EQ(Cp437("└────────┘"), CharsAt(11, 10, 10));
  EXPECT_EQ("..........", CharsAt(2, 10, 10));
  EXPECT_EQ("..........", CharsAt(12, 10, 10));
  EXPECT_EQ('.', CharAt(7, 9));
  EXPECT_EQ('.', CharAt(7, 20));
  EXPECT_EQ(0x4E, AttrAt(3, 10));
  EXPECT_EQ(0x4E, AttrAt(7, 15));
  EXPECT_EQ(0x4E, AttrAt(11, 19));
  EXPECT_EQ(0x17, AttrAt(7, 20));
  EXPECT_EQ(0x4E, CurrentAttribute());
}

TEST_F(EffectsTest, ExplodeFrameStopsAtTheRightEdgeOfTheScreen) {
  // Left 73, Right 80, step 3: the second pass reaches column 82.
  ASSERT_EQ(82, ExplodePasses(2, 73, 12, 80, 3).at(1).Right);
  std::vector<std::string> left_of_the_frame;
  for (int row = 1; row <= 25; ++row) left_of_the_frame.push_back(CharsAt(row, 1, 72));
  ExplodeFrame(2, 73, 12, 80, 3, "+", "+", "+", "+", "|", "-");
  for (int row = 1; row <= 25; ++row) {
    ASSERT_EQ(left_of_the_frame[static_cast<std::size_t>(row - 1)], CharsAt(row, 1, 72)) << row;
  }
  EXPECT_EQ("+-------", CharsAt(3, 73, 8));
  EXPECT_EQ("|       ", CharsAt(5, 73, 8));
}

TEST_F(EffectsTest, NoShadowForNegativeKinds) {
  const std::vector<std::uint8_t> before = Snapshot();
  DrawShadow(9, 20, 15, 60, -1);
  DrawShadow(9, 20, 15, 60, -5);
  EXPECT_EQ(before, Snapshot());
}

TEST_F(EffectsTest, SolidShadowIsFullBlocksOnBlack) {
  SetCursor(3, 3);
  DrawShadow(9, 20, 15, 60, 5);
  for (int row = 10; row <= 16; ++row) {
    EXPECT_EQ(Cp437("██"), CharsAt(row, 61, 2)) << row;
    EXPECT_EQ(0x05, AttrAt(row, 61));
    EXPECT_EQ(0x05, AttrAt(row, 62));
    EXPECT_EQ('.', CharAt(row, 63));
  }
  EXPECT_EQ('.', CharAt(9, 61));
  EXPECT_EQ('.', CharAt(16, 21));
  EXPECT_EQ(std::string(40, '\xDB'), CharsAt(16, 22, 40));
  EXPECT_EQ(0x05, AttrAt(16, 22));
  EXPECT_EQ('.', CharAt(15, 40));
  // Colours and cursor stay as the shadow left them: 5 on 0, behind its last block.
  EXPECT_EQ(0x05, CurrentAttribute());
  EXPECT_EQ(16, CursorRow());
  EXPECT_EQ(62, CursorColumn());
}

TEST_F(EffectsTest, GreyShadowKeepsCharactersAndSetsAttributeSeven) {
  SetColours(14, 4);
  SetCursor(3, 3);
  DrawShadow(8, 15, 15, 67, 16);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool shadow = (row >= 9 && row <= 16 && (column == 68 || column == 69)) ||
                          (row == 16 && column >= 17 && column <= 69);
      ASSERT_EQ('.', CharAt(row, column));
      ASSERT_EQ(shadow ? 0x07 : 0x17, AttrAt(row, column)) << row << "," << column;
    }
  }
  EXPECT_EQ(0x4E, CurrentAttribute());
  EXPECT_EQ(3, CursorRow());
  EXPECT_EQ(3, CursorColumn());
}

TEST_F(EffectsTest, DimmedShadowDarkensEachCellsOwnForeground) {
  // Yellow text on blue under the side strip, white on red and blinking
  // yellow in the bottom strip.
  WriteCellAttribute(10, 61, 0x1E);
  WriteCellAttribute(16, 30, 0x4F);
  WriteCellAttribute(16, 62, 0x9E);
  WriteCellAttribute(12, 62, 0x07);
  WriteCellAttribute(13, 61, 0x8C);
  SetColours(14, 4);
  DrawShadow(9, 20, 15, 60, 17);
  EXPECT_EQ(0x06, AttrAt(10, 61));
  EXPECT_EQ(0x07, AttrAt(16, 30));
  EXPECT_EQ(0x86, AttrAt(16, 62));
  EXPECT_EQ(0x07, AttrAt(12, 62));
  EXPECT_EQ(0x84, AttrAt(13, 61));
  // Light grey on blue blanks become light grey on black.
  EXPECT_EQ(0x07, AttrAt(16, 22));
  EXPECT_EQ(0x07, AttrAt(15, 62));
  EXPECT_EQ(0x17, AttrAt(16, 21));
  EXPECT_EQ(0x17, AttrAt(9, 61));
  EXPECT_EQ(0x17, AttrAt(17, 40));
  EXPECT_EQ(0x17, AttrAt(12, 63));
  EXPECT_EQ('.', CharAt(10, 61));
  EXPECT_EQ(0x4E, CurrentAttribute());
}

TEST_F(EffectsTest, ShadowCellsOffTheScreenAreSkipped) {
  // Right 79 and Bottom 24: column 81 and row 26 do not exist; nothing may
  // land in column 1 of the next row or scroll the screen.
  for (const int kind : {2, 16, 17}) {
    Refill();
    DrawShadow(10, 60, 24, 79, kind);
    const std::uint8_t shade = kind == 2 ? 0x02 : 0x07;
    EXPECT_EQ(shade, AttrAt(11, 80)) << "kind " << kind;
    EXPECT_EQ(shade, AttrAt(25, 80)) << "kind " << kind;
    EXPECT_EQ(shade, AttrAt(25, 62)) << "kind " << kind;
    EXPECT_EQ(0x17, AttrAt(25, 61)) << "kind " << kind;
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(0x17, AttrAt(row, 1)) << "kind " << kind << " row " << row;
      EXPECT_EQ('.', CharAt(row, 1)) << "kind " << kind << " row " << row;
    }
    EXPECT_EQ(0x17, AttrAt(10, 80)) << "kind " << kind;
  }
  // Bottom 25: the bottom strip would be row 26.
  for (const int kind : {2, 16, 17}) {
    Refill();
    DrawShadow(20, 10, 25, 70, kind);
    EXPECT_NE(0x17, AttrAt(25, 71)) << "kind " << kind;
    EXPECT_EQ(0x17, AttrAt(20, 71)) << "kind " << kind;
    EXPECT_EQ(std::string(70, '.'), CharsAt(24, 1, 70)) << "kind " << kind;
    EXPECT_EQ(std::string(80, '.'), CharsAt(1, 1, 80)) << "kind " << kind;
  }
}

}  // namespace
}  // namespace qp::test
