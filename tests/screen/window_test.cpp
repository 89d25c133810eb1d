#include "screen/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/failure.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/console_internal.h"
#include "screen/screen_cells.h"
#include "support/failure_capture.h"

namespace qp {
namespace {

using test::AttrAt;
using test::AttrsAt;
using test::CharAt;
using test::CharsAt;
using test::Cp437;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FillScreen('.', 0x17); }
  void TearDown() override { ResetConsole(); }
};

/// The rows of a window as the screen shows them, from row `top`.
std::vector<std::string> WindowRows(int top, int left, int rows, int width) {
  std::vector<std::string> texts;
  for (int row = top; row < top + rows; ++row) texts.push_back(CharsAt(row, left, width));
  return texts;
}

std::vector<std::string> Glyphs(const std::vector<std::string>& rows) {
  std::vector<std::string> bytes;
  for (const std::string& row : rows) bytes.push_back(Cp437(row));
  return bytes;
}

// A window whose opening animation, with step 3, overshoots its right frame
// line by two columns.
constexpr Window kOvershooting{.Top = 2,
                               .Left = 10,
                               .Bottom = 12,
                               .Right = 17,
                               .ForeColour = 14,
                               .BackColour = 4,
                               .Explode = 2};

// Every cell of the screen outside rows top..bottom, columns left..right
// still holds the fill of SetUp.
void ExpectUnchangedOutside(int top, int left, int bottom, int right, const std::string& what) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (row >= top && row <= bottom && column >= left && column <= right) continue;
      ASSERT_EQ('.', CharAt(row, column)) << what << " at " << row << "," << column;
      ASSERT_EQ(0x17, AttrAt(row, column)) << what << " at " << row << "," << column;
    }
  }
}

TEST_F(WindowTest, ErrorWindowOfTheProgressScreens) {
  DrawWindow({.Top = 8,
              .Left = 15,
              .Bottom = 15,
              .Right = 67,
              .ForeColour = 14,
              .BackColour = 4,
              .FrameStyle = 1,
              .Shadow = 16,
              .Explode = 2,
              .Title = "ERROR"});
  EXPECT_EQ(Cp437("╔╡ERROR╞") + std::string(44, '\xCD') + Cp437("╗"), CharsAt(8, 15, 53));
  for (int row = 9; row <= 14; ++row) {
    EXPECT_EQ(Cp437("║") + std::string(51, ' ') + Cp437("║"), CharsAt(row, 15, 53)) << row;
  }
  EXPECT_EQ(Cp437("╚") + std::string(51, '\xCD') + Cp437("╝"), CharsAt(15, 15, 53));
  for (int row = 8; row <= 15; ++row) {
    EXPECT_EQ(std::vector<int>(53, 0x4E), AttrsAt(row, 15, 53)) << row;
  }
  // The grey shadow: attribute 7 under the unchanged characters.
  for (int row = 9; row <= 16; ++row) {
    EXPECT_EQ(std::vector<int>(2, 0x07), AttrsAt(row, 68, 2)) << row;
    EXPECT_EQ("..", CharsAt(row, 68, 2)) << row;
  }
  EXPECT_EQ(std::vector<int>(53, 0x07), AttrsAt(16, 17, 53));
  EXPECT_EQ(0x17, AttrAt(16, 16));
  EXPECT_EQ(0x17, AttrAt(8, 68));
  ExpectUnchangedOutside(8, 15, 16, 69, "error window");
  EXPECT_EQ(0x4E, CurrentAttribute());
  EXPECT_EQ(8, CursorRow());
  EXPECT_EQ(23, CursorColumn());
}

TEST_F(WindowTest, EveryLayoutAssignsItsRows) {
  // Rows 7 (MiddleRow 3) and InnerWidth 5 (LeftPart 2, RightPart 2) in frame
  // style 4, whose inner pieces differ from its frame pieces.
  const std::string T = "╔═════╗", TT = "╔══╤══╗", P = "║     ║", S = "║  │  ║";
  const std::string D = "╟─────╢", DX = "╟──┼──╢", DD = "╟──┬──╢", DU = "╟──┴──╢";
  const std::string B = "╚═════╝", BT = "╚══╧══╝";
  const std::vector<std::string> expected[10] = {
      {T, P, P, P, P, P, B},    {T, P, D, P, D, P, B},   {T, P, D, P, P, P, B},
      {T, P, P, P, D, P, B},    {TT, S, S, S, S, S, BT}, {T, P, P, D, P, P, B},
      {TT, S, S, DX, S, S, BT}, {T, P, DD, S, S, S, BT}, {TT, S, S, S, DU, P, B},
      {T, P, DD, S, DU, P, B},
  };
  for (int layout = 0; layout <= 9; ++layout) {
    test::FillScreen('.', 0x17);
    DrawWindow({.Top = 3,
                .Left = 10,
                .Bottom = 9,
                .Right = 16,
                .BackColour = 1,
                .Layout = layout,
                .FrameStyle = 4});
    EXPECT_EQ(Glyphs(expected[layout]), WindowRows(3, 10, 7, 7)) << "layout " << layout;
    ExpectUnchangedOutside(3, 10, 9, 16, "layout " + std::to_string(layout));
  }
}

TEST_F(WindowTest, EveryFrameStyleDrawsItsPieces) {
  struct Style {
    std::vector<std::string> crossed;  // layout 6: top, split, cross divider, bottom
    std::vector<std::string> titled;   // layout 9 with the title "T"
  };
  const Style styles[6] = {
      {{"┌──┬──┐", "│  │  │", "├──┼──┤", "└──┴──┘"},
       {"┌┤T├──┐", "│     │", "├──┬──┤", "│  │  │", "├──┴──┤", "└─────┘"}},
      {{"╔══╦══╗", "║  ║  ║", "╠══╬══╣", "╚══╩══╝"},
       {"╔╡T╞══╗", "║     ║", "╠══╦══╣", "║  ║  ║", "╠══╩══╣", "╚═════╝"}},
      {{"╓──╥──╖", "║  ║  ║", "╟──╫──╢", "╙──╨──╜"},
       {"╓┤T├──╖", "║     ║", "╟──╥──╢", "║  ║  ║", "╟──╨──╢", "╙─────╜"}},
      {{"╒══╤══╕", "│  │  │", "╞══╪══╡", "╘══╧══╛"},
       {"╒╡T╞══╕", "│     │", "╞══╤══╡", "│  │  │", "╞══╧══╡", "╘═════╛"}},
      {{"╔══╤══╗", "║  │  ║", "╟──┼──╢", "╚══╧══╝"},
       {"╔╡T╞══╗", "║     ║", "╟──┬──╢", "║  │  ║", "╟──┴──╢", "╚═════╝"}},
      {{"┌──╥──┐", "│  ║  │", "╞══╬══╡", "└──╨──┘"},
       {"┌┤T├──┐", "│     │", "╞══╦══╡", "│  ║  │", "╞══╩══╡", "└─────┘"}},
  };
  for (int style = 0; style <= 9; ++style) {
    // Styles 6 and 7 use the pieces of style 0, styles 8 and 9 those of style 1.
    const Style& s = styles[style <= 5 ? style : (style <= 7 ? 0 : 1)];
    const auto& c = s.crossed;
    const auto& t = s.titled;
    test::FillScreen('.', 0x17);
    DrawWindow({.Top = 3,
                .Left = 10,
                .Bottom = 9,
                .Right = 16,
                .BackColour = 1,
                .Layout = 6,
                .FrameStyle = style});
    EXPECT_EQ(Glyphs({c[0], c[1], c[1], c[2], c[1], c[1], c[3]}), WindowRows(3, 10, 7, 7))
        << "style " << style;
    DrawWindow({.Top = 12,
                .Left = 10,
                .Bottom = 18,
                .Right = 16,
                .BackColour = 1,
                .Layout = 9,
                .FrameStyle = style,
                .Title = "T"});
    EXPECT_EQ(Glyphs({t[0], t[1], t[2], t[3], t[4], t[1], t[5]}), WindowRows(12, 10, 7, 7))
        << "style " << style;
  }
}

TEST_F(WindowTest, CoordinatesAreAdjustedIntoTheScreen) {
  struct Cell {
    int row, column;
    const char* glyph;
  };
  struct Case {
    float top, left, bottom, right;
    std::vector<Cell> cells;
  };
  const Case cases[] = {
      {0, 5, 10, 20, {{1, 5, "┌"}, {10, 5, "└"}, {1, 20, "┐"}}},
      {30, 5, 30, 20, {{24, 5, "┌"}, {25, 5, "└"}, {25, 20, "┘"}, {23, 5, "."}}},
      {0, 5, 1, 20, {{1, 5, "┌"}, {2, 5, "└"}, {2, 20, "┘"}, {3, 5, "."}}},
      {3, 0, 5, 1, {{3, 1, "┌"}, {3, 2, "┐"}, {4, 1, "│"}, {4, 2, "│"}, {5, 2, "┘"}, {3, 3, "."}}},
      {3, 60, 5, 90, {{3, 80, "┐"}, {4, 80, "│"}, {5, 80, "┘"}, {4, 1, "."}}},
      {-7, -7, 99, 99, {{1, 1, "┌"}, {1, 80, "┐"}, {25, 1, "└"}, {25, 80, "┘"}}},
  };
  for (const Case& c : cases) {
    test::FillScreen('.', 0x17);
    DrawWindow({.Top = c.top, .Left = c.left, .Bottom = c.bottom, .Right = c.right});
    for (const Cell& cell : c.cells) {
      EXPECT_EQ(Cp437(cell.glyph), CharsAt(cell.row, cell.column, 1))
          << "window " << c.top << ", " << c.left << ", " << c.bottom << ", " << c.right << " at "
          << cell.row << "," << cell.column;
    }
  }
}

TEST_F(WindowTest, OutOfRangeNumbersFallBackToTheirDefaults) {
  struct Case {
    int fore, back, layout, style;
    int attribute;       // of the frame
    const char* corner;  // top-left
    const char* row3;    // window row 3: a divider in layout 1, plain in layout 0
  };
  const Case cases[] = {
      {40, 1, 0, 0, 0x17, "┌", "│"},  {-1, 1, 0, 0, 0x17, "┌", "│"},
      {14, 9, 0, 0, 0x0E, "┌", "│"},  {14, -1, 0, 0, 0x0E, "┌", "│"},
      {30, 1, 0, 0, 0x9E, "┌", "│"},  {14, 4, 1, 12, 0x4E, "┌", "├"},
      {14, 4, 1, -3, 0x4E, "┌", "├"}, {14, 4, -1, 1, 0x4E, "╔", "║"},
      {14, 4, 10, 1, 0x4E, "╔", "║"},
  };
  for (const Case& c : cases) {
    test::FillScreen('.', 0x17);
    DrawWindow({.Top = 5,
                .Left = 10,
                .Bottom = 12,
                .Right = 30,
                .ForeColour = c.fore,
                .BackColour = c.back,
                .Layout = c.layout,
                .FrameStyle = c.style});
    const std::string what = "fore " + std::to_string(c.fore) + " back " + std::to_string(c.back) +
                             " layout " + std::to_string(c.layout) + " style " +
                             std::to_string(c.style);
    EXPECT_EQ(c.attribute, AttrAt(5, 10)) << what;
    EXPECT_EQ(c.attribute, AttrAt(9, 20)) << what;
    EXPECT_EQ(c.attribute, CurrentAttribute()) << what;
    EXPECT_EQ(Cp437(c.corner), CharsAt(5, 10, 1)) << what;
    EXPECT_EQ(Cp437(c.row3), CharsAt(7, 10, 1)) << what;
  }
}

TEST_F(WindowTest, ShadowAndExplodeOutOfRangeDrawNothingExtra) {
  for (const int shadow : {-1, -5, 18, 20}) {
    test::FillScreen('.', 0x17);
    DrawWindow({.Top = 9,
                .Left = 20,
                .Bottom = 15,
                .Right = 60,
                .ForeColour = 14,
                .BackColour = 4,
                .Shadow = shadow});
    ExpectUnchangedOutside(9, 20, 15, 60, "shadow " + std::to_string(shadow));
  }
  // Out-of-range Explode values mean no animation at all, not even the
  // overshoot of step 3.
  DrawWindow(kOvershooting);
  EXPECT_EQ(Cp437("┐"), CharsAt(3, 19, 1));
  for (const int explode : {4, -1, 99}) {
    test::FillScreen('.', 0x17);
    Window window = kOvershooting;
    window.Explode = explode;
    DrawWindow(window);
    ExpectUnchangedOutside(2, 10, 12, 17, "explode " + std::to_string(explode));
  }
}

TEST_F(WindowTest, TitleIsShownOnlyWhenItFitsWhole) {
  const std::string fits(36, 'x');
  DrawWindow({.Top = 5, .Left = 20, .Bottom = 10, .Right = 60, .BackColour = 1, .Title = fits});
  EXPECT_EQ(Cp437("┌┤") + fits + Cp437("├─┐"), CharsAt(5, 20, 41));
  EXPECT_EQ(Cp437("├"), CharsAt(5, 58, 1));
  EXPECT_EQ(5, CursorRow());
  EXPECT_EQ(59, CursorColumn());

  test::FillScreen('.', 0x17);
  DrawWindow(
      {.Top = 5, .Left = 20, .Bottom = 10, .Right = 60, .BackColour = 1, .Title = fits + "y"});
  EXPECT_EQ(Cp437("┌") + std::string(39, '\xC4') + Cp437("┐"), CharsAt(5, 20, 41));
  EXPECT_EQ(10, CursorRow());
  EXPECT_EQ(61, CursorColumn());
}

TEST_F(WindowTest, ColoursAndCursorLeftBehind) {
  struct Case {
    int style, shadow;
    const char* title;
    int attribute, row, column;
    bool visible;
  };
  const Case cases[] = {
      {0, -1, "", 0x4E, 15, 61, true},  {3, -1, "Hi", 0x4E, 9, 25, true},
      {0, 5, "", 0x4E, 16, 62, true},   {6, -1, "", 0x4F, 15, 61, false},
      {8, 16, "", 0x4F, 15, 61, false}, {7, -1, "", 0x40, 15, 61, false},
      {9, 2, "Hi", 0x40, 9, 25, false},
  };
  for (const Case& c : cases) {
    test::FillScreen('.', 0x17);
    SetCursor(1, 1, 1);
    DrawWindow({.Top = 9,
                .Left = 20,
                .Bottom = 15,
                .Right = 60,
                .ForeColour = 14,
                .BackColour = 4,
                .FrameStyle = c.style,
                .Shadow = c.shadow,
                .Title = c.title});
    const std::string what = "style " + std::to_string(c.style) + " shadow " +
                             std::to_string(c.shadow) + " title '" + c.title + "'";
    EXPECT_EQ(c.attribute, CurrentAttribute()) << what;
    EXPECT_EQ(c.row, CursorRow()) << what;
    EXPECT_EQ(c.column, CursorColumn()) << what;
    EXPECT_EQ(c.visible, CursorVisible()) << what;
  }
}

TEST_F(WindowTest, SunkenStyleSevenColours) {
  DrawWindow({.Top = 5,
              .Left = 10,
              .Bottom = 9,
              .Right = 20,
              .ForeColour = 14,
              .BackColour = 1,
              .FrameStyle = 7,
              .Title = "Sunk"});
  const int dark = 0x10, light = 0x1F;
  std::vector<int> top(10, dark);
  top.push_back(light);
  EXPECT_EQ(top, AttrsAt(5, 10, 11));
  EXPECT_EQ(Cp437("┌┤Sunk├───┐"), CharsAt(5, 10, 11));
  for (int row = 6; row <= 8; ++row) EXPECT_EQ(top, AttrsAt(row, 10, 11)) << row;
  std::vector<int> bottom(11, light);
  bottom[0] = dark;
  EXPECT_EQ(bottom, AttrsAt(9, 10, 11));
  EXPECT_EQ(dark, CurrentAttribute());
}

TEST_F(WindowTest, ThreeDimensionalStylesLightTheTopLeftOrTheBottomRight) {
  // Raised styles 6 and 8: white (15) top and left, black (0) right and
  // bottom; sunken 9 the other way round. 8 and 9 draw double lines.
  struct Case {
    int style;
    int first, second;  // attributes on blue
    const char* top;
    const char* side;
    const char* bottom;
  };
  const Case cases[] = {
      {6, 0x1F, 0x10, "┌─────────┐", "│         │", "└─────────┘"},
      {8, 0x1F, 0x10, "╔═════════╗", "║         ║", "╚═════════╝"},
      {9, 0x10, 0x1F, "╔═════════╗", "║         ║", "╚═════════╝"},
  };
  for (const Case& c : cases) {
    test::FillScreen('.', 0x17);
    DrawWindow({.Top = 5,
                .Left = 10,
                .Bottom = 9,
                .Right = 20,
                .ForeColour = 14,
                .BackColour = 1,
                .FrameStyle = c.style});
    const std::string what = "style " + std::to_string(c.style);
    std::vector<int> lit(10, c.first);
    lit.push_back(c.second);
    std::vector<int> shaded(11, c.second);
    shaded[0] = c.first;
    EXPECT_EQ(Glyphs({c.top, c.side, c.side, c.side, c.bottom}), WindowRows(5, 10, 5, 11)) << what;
    for (int row = 5; row <= 8; ++row)
      EXPECT_EQ(lit, AttrsAt(row, 10, 11)) << what << " row " << row;
    EXPECT_EQ(shaded, AttrsAt(9, 10, 11)) << what;
    EXPECT_FALSE(CursorVisible()) << what;
  }
}

TEST_F(WindowTest, RaisedStyleTakesOnlyTheRightTeeOfADividerInTheSecondColour) {
  // Layout 1 with Rows 5: the header and footer lines fall on the same row 3.
  DrawWindow({.Top = 5,
              .Left = 10,
              .Bottom = 9,
              .Right = 20,
              .ForeColour = 14,
              .BackColour = 1,
              .Layout = 1,
              .FrameStyle = 6});
  EXPECT_EQ(Cp437("├─────────┤"), CharsAt(7, 10, 11));
  std::vector<int> divider(10, 0x1F);
  divider.push_back(0x10);
  EXPECT_EQ(divider, AttrsAt(7, 10, 11));
  std::vector<int> bottom(11, 0x10);
  bottom[0] = 0x1F;
  EXPECT_EQ(bottom, AttrsAt(9, 10, 11));
  EXPECT_EQ(0x1F, CurrentAttribute());
}

TEST_F(WindowTest, SmallWindowsOfTheRowRules) {
  // Layout 1 with Rows 4: top, divider, plain, bottom.
  DrawWindow({.Top = 3, .Left = 10, .Bottom = 6, .Right = 14, .Layout = 1});
  EXPECT_EQ(Glyphs({"┌───┐", "├───┤", "│   │", "└───┘"}), WindowRows(3, 10, 4, 5));
  // Layout 5: the divider on window row 4 of 7 rows, on row 5 of 8 rows.
  DrawWindow({.Top = 3, .Left = 20, .Bottom = 9, .Right = 24, .Layout = 5});
  EXPECT_EQ(Cp437("├───┤"), CharsAt(6, 20, 5));
  EXPECT_EQ(Cp437("│   │"), CharsAt(7, 20, 5));
  DrawWindow({.Top = 3, .Left = 30, .Bottom = 10, .Right = 34, .Layout = 5});
  EXPECT_EQ(Cp437("│   │"), CharsAt(6, 30, 5));
  EXPECT_EQ(Cp437("├───┤"), CharsAt(7, 30, 5));
  // Windows with fewer rows than their layout names stay inside their rows.
  for (int layout = 0; layout <= 9; ++layout) {
    for (const int bottom : {13, 14}) {
      test::FillScreen('.', 0x17);
      DrawWindow({.Top = 13,
                  .Left = 10,
                  .Bottom = static_cast<float>(bottom),
                  .Right = 20,
                  .Layout = layout});
      ExpectUnchangedOutside(13, 10, bottom, 20, "layout " + std::to_string(layout));
      EXPECT_EQ(Cp437("└"), CharsAt(bottom, 10, 1)) << "layout " << layout;
    }
  }
}

TEST_F(WindowTest, VerticalDividerSplit) {
  struct Case {
    int right;    // with Left 10
    int divider;  // column of the divider
  };
  // InnerWidth 39: 19 and 19; InnerWidth 40: 20 and 19, the left part wider.
  for (const Case& c : {Case{50, 30}, Case{51, 31}, Case{12, 11}, Case{13, 12}}) {
    test::FillScreen('.', 0x17);
    DrawWindow(
        {.Top = 2, .Left = 10, .Bottom = 6, .Right = static_cast<float>(c.right), .Layout = 4});
    const int width = c.right - 10 + 1;
    std::string top = Cp437("┌");
    std::string split = Cp437("│");
    std::string bottom = Cp437("└");
    for (int column = 11; column < c.right; ++column) {
      const bool divider = column == c.divider;
      top += Cp437(divider ? "┬" : "─");
      split += divider ? Cp437("│") : " ";
      bottom += Cp437(divider ? "┴" : "─");
    }
    top += Cp437("┐");
    split += Cp437("│");
    bottom += Cp437("┘");
    EXPECT_EQ(top, CharsAt(2, 10, width)) << "right " << c.right;
    EXPECT_EQ(split, CharsAt(4, 10, width)) << "right " << c.right;
    EXPECT_EQ(bottom, CharsAt(6, 10, width)) << "right " << c.right;
  }
}

TEST_F(WindowTest, CoordinatesRoundHalfToEvenWhereUsed) {
  // Left 11.5 stands in column 12 and InnerWidth 17.5 repeats 18 times;
  // Left 12.5 also stands in column 12, InnerWidth 16.5 repeating 16 times.
  DrawWindow({.Top = 3, .Left = 11.5f, .Bottom = 6, .Right = 30});
  EXPECT_EQ(Cp437("┌") + std::string(18, '\xC4') + Cp437("┐"), CharsAt(3, 12, 20));
  EXPECT_EQ('.', CharAt(3, 11));
  test::FillScreen('.', 0x17);
  DrawWindow({.Top = 3, .Left = 12.5f, .Bottom = 6, .Right = 30});
  EXPECT_EQ(Cp437("┌") + std::string(16, '\xC4') + Cp437("┐."), CharsAt(3, 12, 19));
}

TEST_F(WindowTest, OpeningAnimationLeavesTheSameWindow) {
  const Window news{.Top = 9,
                    .Left = 20,
                    .Bottom = 15,
                    .Right = 60,
                    .ForeColour = 14,
                    .BackColour = 4,
                    .Layout = 5,
                    .FrameStyle = 1,
                    .Shadow = 16,
                    .Title = "News"};
  Window raised = news;
  raised.FrameStyle = 8;
  raised.Shadow = 3;
  raised.Title = {};
  for (Window window : {news, raised}) {
    test::FillScreen('.', 0x17);
    DrawWindow(window);
    const std::vector<std::uint8_t> plain = test::Snapshot();
    for (const int explode : {1, 2, 3}) {
      test::FillScreen('.', 0x17);
      window.Explode = explode;
      DrawWindow(window);
      EXPECT_EQ(plain, test::Snapshot()) << "style " << window.FrameStyle << " explode " << explode;
    }
  }
}

TEST_F(WindowTest, OpeningOvershootStaysBesideTheWindow) {
  DrawWindow(kOvershooting);
  EXPECT_EQ(Glyphs({"┌──────┐", "│      │"}), WindowRows(2, 10, 2, 8));
  // The last frame of the animation reached columns 18 and 19 of rows 3 to 11.
  EXPECT_EQ(Cp437("─┐"), CharsAt(3, 18, 2));
  for (int row = 4; row <= 10; ++row) EXPECT_EQ(Cp437(" │"), CharsAt(row, 18, 2)) << row;
  EXPECT_EQ(Cp437("─┘"), CharsAt(11, 18, 2));
  EXPECT_EQ(std::vector<int>(2, 0x4E), AttrsAt(7, 18, 2));
  ExpectUnchangedOutside(2, 10, 12, 19, "overshoot");
  EXPECT_EQ("..", CharsAt(2, 18, 2));
  EXPECT_EQ("..", CharsAt(12, 18, 2));
}

TEST_F(WindowTest, RefusedWindowsAreFailuresOfTheWindowModule) {
  struct Case {
    float top, left, bottom, right;
    int layout, explode, code;
  };
  const Case cases[] = {
      {5, 10, 9, 9, 0, 0, 5},                              // InnerWidth -2
      {5, 10, 9, 10, 0, 0, 5},                             // InnerWidth -1
      {5, 10, 9, 11, 4, 0, 5},                             // InnerWidth 0 split: RightPart -1
      {5, 10, 9, 11, 8, 0, 5},  {2, 10, 12, 17, 0, 1, 5},  // opening step INT(7 / 10) = 0
      {5, 10, 5, 30, 0, 1, 11},                            // opening step with Bottom equal to Top
      {20, 10, 5, 30, 0, 0, 5},                            // Bottom above Top
  };
  LabelScope scope(4321);
  for (const Case& c : cases) {
    test::FillScreen('.', 0x17);
    SetColours(7, 1);
    const Failure failure = test::RaisedFailure([&] {
      DrawWindow({.Top = c.top,
                  .Left = c.left,
                  .Bottom = c.bottom,
                  .Right = c.right,
                  .ForeColour = 14,
                  .BackColour = 4,
                  .Layout = c.layout,
                  .Explode = c.explode});
    });
    const std::string what = "window " + std::to_string(c.top) + ", " + std::to_string(c.left) +
                             ", " + std::to_string(c.bottom) + ", " + std::to_string(c.right) +
                             " layout " + std::to_string(c.layout) + " explode " +
                             std::to_string(c.explode);
    EXPECT_EQ(c.code, failure.Code) << what;
    EXPECT_EQ(4321, failure.Line) << what;
    EXPECT_EQ(WindowModule, failure.Module) << what;
    ExpectUnchangedOutside(1, 1, 0, 0, what);
  }
  EXPECT_EQ(ProgramModule, CurrentModule());
  // InnerWidth 0 without a split is a window of two corners.
  DrawWindow({.Top = 5, .Left = 10, .Bottom = 7, .Right = 11});
  EXPECT_EQ(Glyphs({"┌┐", "││", "└┘"}), WindowRows(5, 10, 3, 2));
}

}  // namespace
}  // namespace qp
