#include "screen/window.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/base/failure.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/console_internal.h"
#include "screen/screen_cells.h"
#include "support/failure_capture.h"

namespace qp::test {
namespace {

using WindowTest = ScreenTest;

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

/// Attributes in runs of {count, attribute}, one after the other.
std::vector<int> Runs(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> attributes;
  for (const auto& [count, attribute] : runs) {
    attributes.insert(attributes.end(), static_cast<std::size_t>(count), attribute);
  }
  return attributes;
}

/// The fields of a window, to name the case that failed.
std::string Describe(const Window& window) {
  std::ostringstream out;
  out << "window " << window.Top << ", " << window.Left << ", " << window.Bottom << ", "
      << window.Right << " colours " << window.ForeColour << " on " << window.BackColour
      << " layout " << window.Layout << " style " << window.FrameStyle << " shadow "
      << window.Shadow << " explode " << window.Explode << " title '" << window.Title << "'";
  return out.str();
}

constexpr int kBlue = 1, kRed = 4;

/// A yellow (14) window on `back` over rows top..bottom, columns left..right,
/// opening with the animation `explode`.
constexpr Window Yellow(int back, float top, float left, float bottom, float right,
                        int explode = 0) {
  return {.Top = top,
          .Left = left,
          .Bottom = bottom,
          .Right = right,
          .ForeColour = 14,
          .BackColour = back,
          .Explode = explode};
}

/// `base` with its interior's `layout`, frame `style` and `title`.
constexpr Window Styled(Window base, int layout, int style, std::string_view title = {}) {
  base.Layout = layout;
  base.FrameStyle = style;
  base.Title = title;
  return base;
}

// The window of the tables of layouts and frame styles.
constexpr Window kSquare{.Top = 3, .Left = 10, .Bottom = 9, .Right = 16, .BackColour = kBlue};
// The window of the three-dimensional styles.
constexpr Window kBlueBox = Yellow(kBlue, 5, 10, 9, 20);
// The window of the shadow, cursor and animation cases.
constexpr Window kRedBox = Yellow(kRed, 9, 20, 15, 60);
// A window whose opening animation, with step 3, overshoots its right frame
// line by two columns.
constexpr Window kOvershooting = Yellow(kRed, 2, 10, 12, 17, 2);

TEST_F(WindowTest, ErrorWindowOfTheProgressScreens) {
  Window error = Yellow(kRed, 8, 15, 15, 67, 2);
  error.FrameStyle = 1;
  error.Shadow = 16;
  error.Title = "ERROR";
  DrawWindow(error);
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
  ExpectFillOutside(8, 15, 16, 69, "error window");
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
    Refill();
    DrawWindow(Styled(kSquare, layout, 4));
    EXPECT_EQ(Glyphs(expected[layout]), WindowRows(3, 10, 7, 7)) << "layout " << layout;
    ExpectFillOutside(3, 10, 9, 16, "layout " + std::to_string(layout));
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
    Refill();
    DrawWindow(Styled(kSquare, 6, style));
    EXPECT_EQ(Glyphs({c[0], c[1], c[1], c[2], c[1], c[1], c[3]}), WindowRows(3, 10, 7, 7))
        << "style " << style;
    Window titled = Styled(kSquare, 9, style, "T");
    titled.Top = 12;
    titled.Bottom = 18;
    DrawWindow(titled);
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
    Refill();
    const Window window{.Top = c.top, .Left = c.left, .Bottom = c.bottom, .Right = c.right};
    DrawWindow(window);
    for (const Cell& cell : c.cells) {
      EXPECT_EQ(Cp437(cell.glyph), CharsAt(cell.row, cell.column, 1))
          << Describe(window) << " at " << cell.row << "," << cell.column;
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
    Refill();
    Window window = Styled({.Top = 5, .Left = 10, .Bottom = 12, .Right = 30}, c.layout, c.style);
    window.ForeColour = c.fore;
    window.BackColour = c.back;
    DrawWindow(window);
    const std::string what = Describe(window);
    EXPECT_EQ(c.attribute, AttrAt(5, 10)) << what;
    EXPECT_EQ(c.attribute, AttrAt(9, 20)) << what;
    EXPECT_EQ(c.attribute, CurrentAttribute()) << what;
    EXPECT_EQ(Cp437(c.corner), CharsAt(5, 10, 1)) << what;
    EXPECT_EQ(Cp437(c.row3), CharsAt(7, 10, 1)) << what;
  }
}

TEST_F(WindowTest, ShadowAndExplodeOutOfRangeDrawNothingExtra) {
  const auto expect_only_the_window = [this](const Window& window) {
    Refill();
    DrawWindow(window);
    ExpectFillOutside(static_cast<int>(window.Top), static_cast<int>(window.Left),
                      static_cast<int>(window.Bottom), static_cast<int>(window.Right),
                      Describe(window));
  };
  for (const int shadow : {-1, -5, 18, 20}) {
    Window window = kRedBox;
    window.Shadow = shadow;
    expect_only_the_window(window);
  }
  // Out-of-range Explode values mean no animation at all, not even the
  // overshoot of step 3.
  DrawWindow(kOvershooting);
  EXPECT_EQ(Cp437("┐"), CharsAt(3, 19, 1));
  for (const int explode : {4, -1, 99}) {
    Window window = kOvershooting;
    window.Explode = explode;
    expect_only_the_window(window);
  }
}

TEST_F(WindowTest, TitleIsShownOnlyWhenItFitsWhole) {
  const std::string fits(36, 'x'), too_long = fits + "y";
  Window window{
      .Top = 5, .Left = 20, .Bottom = 10, .Right = 60, .BackColour = kBlue, .Title = fits};
  DrawWindow(window);
  EXPECT_EQ(Cp437("┌┤") + fits + Cp437("├─┐"), CharsAt(5, 20, 41));
  EXPECT_EQ(Cp437("├"), CharsAt(5, 58, 1));
  EXPECT_EQ(5, CursorRow());
  EXPECT_EQ(59, CursorColumn());

  Refill();
  window.Title = too_long;
  DrawWindow(window);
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
    Refill();
    SetCursor(1, 1, 1);
    Window window = Styled(kRedBox, 0, c.style, c.title);
    window.Shadow = c.shadow;
    DrawWindow(window);
    const std::string what = Describe(window);
    EXPECT_EQ(c.attribute, CurrentAttribute()) << what;
    EXPECT_EQ(c.row, CursorRow()) << what;
    EXPECT_EQ(c.column, CursorColumn()) << what;
    EXPECT_EQ(c.visible, CursorVisible()) << what;
  }
}

TEST_F(WindowTest, ThreeDimensionalStylesLightTheTopLeftOrTheBottomRight) {
  // Raised styles 6 and 8: white (15) top and left, black (0) right and
  // bottom; sunken 7 and 9 the other way round. 8 and 9 draw double lines.
  struct Case {
    int style, layout;
    const char* title;
    int first, second;                         // attributes on blue
    const char *top, *side, *middle, *bottom;  // middle: window row 3
  };
  const Case cases[] = {
      {6, 0, "", 0x1F, 0x10, "┌─────────┐", "│         │", "│         │", "└─────────┘"},
      // Layout 1 with Rows 5: the header and footer lines fall on the same
      // row 3, and only its right tee takes the second colour.
      {6, 1, "", 0x1F, 0x10, "┌─────────┐", "│         │", "├─────────┤", "└─────────┘"},
      {7, 0, "Sunk", 0x10, 0x1F, "┌┤Sunk├───┐", "│         │", "│         │", "└─────────┘"},
      {8, 0, "", 0x1F, 0x10, "╔═════════╗", "║         ║", "║         ║", "╚═════════╝"},
      {9, 0, "", 0x10, 0x1F, "╔═════════╗", "║         ║", "║         ║", "╚═════════╝"},
  };
  for (const Case& c : cases) {
    Refill();
    const Window window = Styled(kBlueBox, c.layout, c.style, c.title);
    DrawWindow(window);
    const std::string what = Describe(window);
    EXPECT_EQ(Glyphs({c.top, c.side, c.middle, c.side, c.bottom}), WindowRows(5, 10, 5, 11))
        << what;
    for (int row = 5; row <= 8; ++row) {
      EXPECT_EQ(Runs({{10, c.first}, {1, c.second}}), AttrsAt(row, 10, 11))
          << what << " row " << row;
    }
    EXPECT_EQ(Runs({{1, c.first}, {10, c.second}}), AttrsAt(9, 10, 11)) << what;
    EXPECT_EQ(c.first, CurrentAttribute()) << what;
    EXPECT_FALSE(CursorVisible()) << what;
  }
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
      Refill();
      DrawWindow({.Top = 13,
                  .Left = 10,
                  .Bottom = static_cast<float>(bottom),
                  .Right = 20,
                  .Layout = layout});
      ExpectFillOutside(13, 10, bottom, 20, "layout " + std::to_string(layout));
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
    Refill();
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
  Refill();
  DrawWindow({.Top = 3, .Left = 12.5f, .Bottom = 6, .Right = 30});
  EXPECT_EQ(Cp437("┌") + std::string(16, '\xC4') + Cp437("┐."), CharsAt(3, 12, 19));
}

TEST_F(WindowTest, OpeningAnimationLeavesTheSameWindow) {
  Window news = Styled(kRedBox, 5, 1, "News");
  news.Shadow = 16;
  Window raised = Styled(kRedBox, 5, 8);
  raised.Shadow = 3;
  for (Window window : {news, raised}) {
    Refill();
    DrawWindow(window);
    const std::vector<std::uint8_t> plain = Snapshot();
    for (const int explode : {1, 2, 3}) {
      Refill();
      window.Explode = explode;
      DrawWindow(window);
      EXPECT_EQ(plain, Snapshot()) << Describe(window);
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
  ExpectFillOutside(2, 10, 12, 19, "overshoot");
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
    Refill();
    SetColours(7, 1);
    Window window = Yellow(kRed, c.top, c.left, c.bottom, c.right, c.explode);
    window.Layout = c.layout;
    const Failure failure = RaisedFailure([&] { DrawWindow(window); });
    const std::string what = Describe(window);
    EXPECT_EQ(c.code, FailureNumber(failure.Code)) << what;
    EXPECT_EQ(4321, failure.Line) << what;
    EXPECT_EQ(kWindowModule, failure.Module) << what;
    ExpectFillOutside(1, 1, 0, 0, what);
  }
  EXPECT_EQ(kProgramModule, CurrentModule());
  // InnerWidth 0 without a split is a window of two corners.
  DrawWindow({.Top = 5, .Left = 10, .Bottom = 7, .Right = 11});
  EXPECT_EQ(Glyphs({"┌┐", "││", "└┘"}), WindowRows(5, 10, 3, 2));
}

}  // namespace
}  // namespace qp::test
