/*
 * Checks the code that shows an 80 x 25 PC screen on a VT terminal and reads keys back from it.
 * Cell pictures are built as character and attribute bytes and rendered to a byte string, which is
 * either compared with the exact expected sequences or fed to a small model terminal whose cells
 * are then compared with the picture. The model keeps its cursor, colours and cells between feeds,
 * as the renderer's pen does, so updates have to be fed whole and in the order they were rendered.
 * Other tables check view placement, the size notice, terminfo lookups and key decoding; the last
 * test runs the backend without starting it.
 */
#include "screen/terminal_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/text/cp437.h"
#include "screen/cells.h"
#include "screen/terminal_render.h"
#include "support/temp_dir.h"

namespace {

using Cells = std::vector<std::uint8_t>;
using qp::BrightColours;

// ANSI colour codes of the PC colours 0-15 as foregrounds (PC order: black,
// blue, green, cyan, red, magenta, brown, grey, then their bright forms).
constexpr int kForeCode[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
// Indexed by attribute bits 4 to 6. Bit 7 is blink, not a bright background, so eight entries are
// enough: 0x9F has background 1, which is 44, and blinks.
constexpr int kBackCode[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// Character bytes lie at even offsets and their attributes at the odd offsets after them.
Cells Blank(std::uint8_t attribute = 0x07) {
  Cells cells(qp::kCellMemorySize);
  for (int i = 0; i < qp::kCellMemorySize; i += 2) {
    cells[i] = ' ';
    cells[i + 1] = attribute;
  }
  return cells;
}

// Row and column count from 1, and a row is 160 bytes, 80 cells of two bytes. Row 25, column 80
// gives 24 * 160 + 79 * 2 = 3998, the last pair. Nothing is checked, so callers must stay within
// 25 rows and 80 columns.
void Put(Cells& cells, int row, int column, std::uint8_t ch, std::uint8_t attribute) {
  const int offset = (row - 1) * 160 + (column - 1) * 2;
  cells[offset] = ch;
  cells[offset + 1] = attribute;
}

// A small model of the terminal the renderer writes for: VT cursor moves and
// SGR colours, autowrap off. It records every sequence it does not expect,
// every move outside its size and every line feed that would scroll.
struct ModelTerminal {
  // The defaults are a cleared cell in the terminal's own colours, 39 and 49, and Mismatch uses
  // them for the area around the picture. Comparison is exact: a space drawn in attribute 0x07 has
  // colours 37 and 40 and so differs from a cleared cell.
  struct Cell {
    std::string Glyph = " ";
    int Fore = 39;
    int Back = 49;
    bool Bold = false;
    bool Blink = false;
    bool operator==(const Cell&) const = default;
  };

  // The model begins as a cleared terminal with its cursor in the top left corner and default
  // colours.
  ModelTerminal(int rows, int columns)
      : Rows(rows), Columns(columns), Screen(static_cast<std::size_t>(rows * columns)) {}

  // Walks the bytes once and acts on each glyph, control byte or escape sequence. Cursor and
  // colours carry over to the next call, but half a sequence does not: one cut off at the end is
  // recorded as a fault and the rest is dropped.
  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative and
      // land in the control byte branch.
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
          Faults.push_back("bare ESC");
          return;
        }
        // Parameter bytes run from 0x30 to 0x3F, and the first byte outside that range is taken as
        // the final one. For ESC [ 10;5H, j stops at H and Sequence gets "10;5".
        std::size_t j = i + 2;
        while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) ++j;
        if (j >= bytes.size()) {
          Faults.push_back("cut sequence");
          return;
        }
        Sequence(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (b == '\r') {
        Column = 0;
        ++i;
      } else if (b == '\n') {
        // A line feed here would move the whole picture up on a real terminal, so it is recorded
        // as a fault and the cursor stays.
        if (Row == Rows - 1)
          Faults.push_back("line feed on the last row scrolls");
        else
          ++Row;
        ++i;
      } else if (b < 0x20) {
        Faults.push_back("control byte " + std::to_string(b));
        ++i;
      } else {
        // The lead byte gives the length of the UTF-8 glyph: 0xE2 starts one of three bytes. The
        // glyph is stored whole and fills one cell.
        const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        Cell& cell = At(Row, Column);
        cell.Glyph = std::string(bytes.substr(i, length));
        cell.Fore = Fore;
        cell.Back = Back;
        cell.Bold = Bold;
        cell.Blink = Blink;
        // With autowrap off the cursor stays in the last column, so one glyph too many overwrites
        // that cell and shows up in Mismatch.
        if (Column < Columns - 1) ++Column;
        i += length;
      }
    }
  }

  // Row and column count from 0 here, unlike in Put, and are not checked; the moves in Feed and
  // Sequence keep the cursor inside.
  Cell& At(int row, int column) { return Screen[static_cast<std::size_t>(row * Columns + column)]; }

  // The cell that shows a PC cell of `character` and `attribute`.
  static Cell Shows(std::uint8_t character, int attribute, BrightColours bright) {
    // In eight colours a bright foreground is its dark colour plus bold. Attribute 0x1E gives 33
    // with bold here and 93 without bold under Aixterm; the background is 44 in both.
    const bool bold = bright == BrightColours::Bold;
    return Cell{std::string(qp::Cp437Glyph(character)),
                kForeCode[bold ? attribute & 7 : attribute & 15], kBackCode[(attribute >> 4) & 7],
                bold && (attribute & 8) != 0, (attribute & 0x80) != 0};
  }

  // Empty when the model shows what `view` puts on it: the part of `cells`
  // that fits at the view's place, blanks around it, and the size notice on
  // the last row of a terminal too small.
  std::string Mismatch(const Cells& cells, const qp::TerminalView& view, BrightColours bright) {
    // Padded to the full width, because the notice's attribute 0x70 has to cover the whole last
    // row and not just its text.
    std::string notice = qp::SizeNotice(Rows, Columns);
    notice.resize(static_cast<std::size_t>(Columns), ' ');
    for (int r = 0; r < Rows; ++r) {
      for (int c = 0; c < Columns; ++c) {
        // Turns a terminal cell into a picture cell, both counted from 0. With Top 7 and Left 10,
        // terminal cell 7,10 shows the first cell of the picture; a negative result lies above or
        // left of it.
        const int row = r - view.Top;
        const int column = c - view.Left;
        Cell want;
        if (row >= 0 && row < view.ShownRows && column >= 0 && column < view.ShownColumns) {
          const int offset = row * 160 + column * 2;
          want = Shows(cells[offset], cells[offset + 1], bright);
        } else if (view.TooSmall && r == Rows - 1) {
          want = Shows(static_cast<std::uint8_t>(notice[c]), 0x70, bright);
        }  // else the blank of the clear, in the terminal's default colours
        // Stops at the first difference and names it counting from 1, as cursor sequences do.
        if (!(At(r, c) == want)) {
          return "terminal cell " + std::to_string(r + 1) + "," + std::to_string(c + 1);
        }
      }
    }
    return {};
  }

  // Carries out one sequence from its parameter text and final byte. Moves outside the terminal
  // are recorded and then pulled back to its edge, so that the run can go on and still report
  // them.
  void Sequence(std::string_view parameters, char final) {
    std::vector<int> numbers;
    std::string current;
    // The added semicolon closes the last number. Empty text therefore gives one omitted
    // parameter, which is how a bare ESC [m still reaches the reset below.
    for (char ch : std::string(parameters) + ";") {
      if (ch == ';') {
        // -1 marks an omitted parameter, since its default depends on the command: 1 for the moves
        // H and C, 0 for J and m.
        numbers.push_back(current.empty() ? -1 : std::stoi(current));
        current.clear();
      } else {
        current += ch;
      }
    }
    auto number = [&](std::size_t k, int fallback) {
      return k < numbers.size() && numbers[k] >= 0 ? numbers[k] : fallback;
    };
    // Parameters count from 1 and the model from 0: ESC [3H goes to row 2, column 0, and ESC [H to
    // the top left corner.
    if (final == 'H') {
      const int row = number(0, 1);
      const int column = number(1, 1);
      if (row > Rows || column > Columns) Faults.push_back("move outside the terminal");
      Row = std::min(row, Rows) - 1;
      Column = std::min(column, Columns) - 1;
    } else if (final == 'C') {
      Column += number(0, 1);
      if (Column >= Columns) {
        Faults.push_back("move right outside the terminal");
        Column = Columns - 1;
      }
    } else if (final == 'J' && number(0, 0) == 2) {
      // Clearing fills with the colours in force, so the renderer has to reset them before it
      // clears; otherwise the cells around the picture would not match the default ones. The
      // cursor does not move.
      for (Cell& cell : Screen) cell = Cell{" ", Fore, Back, false, false};
    } else if (final == 'm') {
      // Codes take effect from left to right, so 0;93;44 resets first and then sets both colours.
      // No code that ends bold alone is accepted; ending it takes a reset and setting the rest
      // again.
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        const int n = number(k, 0);
        if (n == 0) {
          Fore = 39;
          Back = 49;
          Bold = false;
          Blink = false;
        } else if (n == 1) {
          Bold = true;
        } else if (n == 5 || n == 25) {
          Blink = n == 5;
        } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
          Fore = n;
        } else if (n >= 40 && n <= 47) {
          Back = n;
        } else {
          Faults.push_back("SGR " + std::to_string(n));
        }
      }
    } else {
      Faults.push_back(std::string("sequence ") + final);
    }
  }

  int Rows;
  int Columns;
  std::vector<Cell> Screen;
  int Row = 0;
  int Column = 0;
  int Fore = 39;
  int Back = 49;
  bool Bold = false;
  bool Blink = false;
  // Collected rather than thrown, so that a test can compare the picture first and look at the
  // faults afterwards.
  std::vector<std::string> Faults;
};

// A screen like the title screen: a shaded wallpaper, two framed windows with
// their shadows, and text inside.
Cells TitleLikeScreen() {
  Cells cells = Blank(0x13);
  // Replaces just the character bytes; the attribute 0x13 set by Blank stays.
  for (int i = 0; i < qp::kCellMemorySize; i += 2) cells[i] = 0xB1;
  // The later conditions override the earlier ones, so the corners win over the sides and the
  // sides over the top and bottom edges. The shadow reaches two columns right of the window and
  // one row below it, so right + 2 must not pass 80 nor bottom + 1 pass 25.
  auto window = [&](int top, int left, int bottom, int right, std::uint8_t attribute) {
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) {
        std::uint8_t ch = ' ';
        if (r == top || r == bottom) ch = 0xCD;
        if (c == left || c == right) ch = 0xBA;
        if (r == top && c == left) ch = 0xC9;
        if (r == top && c == right) ch = 0xBB;
        if (r == bottom && c == left) ch = 0xC8;
        if (r == bottom && c == right) ch = 0xBC;
        Put(cells, r, c, ch, attribute);
      }
      Put(cells, r, right + 1, 0xB1, 0x08);
      Put(cells, r, right + 2, 0xB1, 0x08);
    }
    // Starts two columns in, which sets the shadow off to the right: the first window, columns 10
    // to 70, gets columns 12 to 72 of row 10.
    for (int c = left + 2; c <= right + 2; ++c) Put(cells, bottom + 1, c, 0xB1, 0x08);
  };
  window(3, 10, 9, 70, 0x1F);
  window(13, 20, 20, 60, 0x4E);
  const std::string text = "Quillpost 2.0 builds the news files of a conference";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The 51 characters take columns 14 to 64, inside the frame at 10 and 70. 0x1E keeps the
    // window's background and changes its foreground, which adds colour changes within the row.
    Put(cells, 6, 14 + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), 0x1E);
  }
  return cells;
}

// Every cell coloured, the colours changing every few cells along each row.
Cells ColouredScreen() {
  Cells cells(qp::kCellMemorySize);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      // The value is the same for eight columns and then grows by 37, modulo 256. Row 1 starts
      // with 3 * 37 = 0x6F and goes on with 4 * 37 = 0x94, so neighbouring runs differ.
      const int attribute = ((r * 3 + (c - 1) / 8) * 37) & 0xFF;
      // Stays within 0xB0 to 0xDF, the shades, frames and blocks, which take three bytes each in
      // UTF-8 and so make the output long.
      Put(cells, r, c, static_cast<std::uint8_t>(0xB0 + (c + r) % 48),
          static_cast<std::uint8_t>(attribute));
    }
  }
  return cells;
}

// A previous attribute of -1 means the terminal's colours are unknown, so the result must start
// with a reset and name everything.
TEST(SgrChange, MapsPcColoursToAnsiCodes) {
  for (int fore = 0; fore < 16; ++fore) {
    for (int back = 0; back < 8; ++back) {
      for (int blink = 0; blink < 2; ++blink) {
        // The three loops together give each of the 256 attribute bytes once.
        const int attribute = fore + back * 16 + blink * 128;
        const std::string colours =
            std::to_string(kForeCode[fore]) + ";" + std::to_string(kBackCode[back]) + "m";
        EXPECT_EQ(std::string("\x1b[0;") + (blink ? "5;" : "") + colours,
                  qp::SgrChange(-1, attribute, BrightColours::Aixterm))
            << "attribute " << attribute;
        // Eight colours: the bright ones are the dark ones in bold.
        const std::string eight =
            std::to_string(kForeCode[fore & 7]) + ";" + std::to_string(kBackCode[back]) + "m";
        // The order is reset, bold, blink, foreground, background. Attribute 0x9E gives
        // 0;1;5;33;44 here and 0;5;93;44 with sixteen colours.
        EXPECT_EQ(std::string("\x1b[0;") + (fore >= 8 ? "1;" : "") + (blink ? "5;" : "") + eight,
                  qp::SgrChange(-1, attribute, BrightColours::Bold))
            << "attribute " << attribute;
      }
    }
  }
}

TEST(SgrChange, SendsOnlyWhatChanged) {
  // Each row gives the old and new attribute and the expected bytes in both colour modes. From
  // 0x9C to 0x14 blinking stops and light red becomes red: sixteen colours need 25;31, while in
  // eight colours bold has to end too, so a reset is sent and then 31;44, although the background
  // did not change.
  struct {
    int from;
    int to;
    const char* aixterm;
    const char* bold;
  } const cases[] = {
      {0x07, 0x07, "", ""},
      {0x07, 0x0F, "\x1b[97m", "\x1b[1m"},
      {0x0F, 0x07, "\x1b[37m", "\x1b[0;37;40m"},  // bold ends by starting over
      {0x07, 0x17, "\x1b[44m", "\x1b[44m"},       // blue background
      {0x07, 0x47, "\x1b[41m", "\x1b[41m"},       // red background
      {0x07, 0x87, "\x1b[5m", "\x1b[5m"},
      {0x87, 0x07, "\x1b[25m", "\x1b[25m"},
      {0x1E, 0x9F, "\x1b[5;97m", "\x1b[5;37m"},
      {0x07, 0xC1, "\x1b[5;34;41m", "\x1b[5;34;41m"},  // blue on red, blinking
      {0x9E, 0x1E, "\x1b[25m", "\x1b[25m"},
      {0x4E, 0x1E, "\x1b[44m", "\x1b[44m"},
      {0x01, 0x04, "\x1b[31m", "\x1b[31m"},  // PC blue to PC red
      {0x03, 0x06, "\x1b[33m", "\x1b[33m"},  // cyan to brown
      {0x06, 0x03, "\x1b[36m", "\x1b[36m"},
      {0x09, 0x0C, "\x1b[91m", "\x1b[31m"},  // light blue to light red: bold stays
      {0x01, 0x19, "\x1b[94;44m", "\x1b[1;44m"},
      {0x9C, 0x14, "\x1b[25;31m", "\x1b[0;31;44m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.aixterm, qp::SgrChange(c.from, c.to, BrightColours::Aixterm))
        << c.from << " -> " << c.to;
    EXPECT_EQ(c.bold, qp::SgrChange(c.from, c.to, BrightColours::Bold))
        << c.from << " -> " << c.to << " in eight colours";
  }
}

TEST(TerminalView, CentredWhenLargeEnoughTopLeftAndNoticeWhenNot) {
  struct {
    int rows;
    int columns;
    // The values are size, top, left, shown rows, shown columns and too small. At 40 x 100 the
    // margins are (40 - 25) / 2 = 7, rounded down, and (100 - 80) / 2 = 10. At 24 x 80 the notice
    // takes the last row, which leaves 23 for the picture.
    qp::TerminalView view;
  } const cases[] = {
      {25, 80, {25, 80, 0, 0, 25, 80, false}},
      {40, 100, {40, 100, 7, 10, 25, 80, false}},
      {26, 81, {26, 81, 0, 0, 25, 80, false}},  // an odd cell more goes below and right
      {27, 83, {27, 83, 1, 1, 25, 80, false}},
      {50, 200, {50, 200, 12, 60, 25, 80, false}},
      {24, 80, {24, 80, 0, 0, 23, 80, true}},
      {25, 79, {25, 79, 0, 0, 24, 79, true}},
      {20, 60, {20, 60, 0, 0, 19, 60, true}},
      {60, 40, {60, 40, 0, 0, 25, 40, true}},  // the notice below the whole height
      {1, 1, {1, 1, 0, 0, 0, 1, true}},
      {0, 0, {0, 0, 0, 0, 0, 0, false}},
  };
  for (const auto& c : cases) {
    const qp::TerminalView view = qp::ViewFor(c.rows, c.columns);
    const std::string size = std::to_string(c.rows) + " x " + std::to_string(c.columns);
    // Compared field by field, so that a failure names the value that differs.
    EXPECT_EQ(c.view.Rows, view.Rows) << size;
    EXPECT_EQ(c.view.Columns, view.Columns) << size;
    EXPECT_EQ(c.view.Top, view.Top) << size;
    EXPECT_EQ(c.view.Left, view.Left) << size;
    EXPECT_EQ(c.view.ShownRows, view.ShownRows) << size;
    EXPECT_EQ(c.view.ShownColumns, view.ShownColumns) << size;
    EXPECT_EQ(c.view.TooSmall, view.TooSmall) << size;
  }
}

TEST(TerminalView, SizeNoticeSaysWhatIsNeededAndWhatIsThere) {
  // Rows come first in the call, but the text gives columns first. The long sentence with
  // two-digit sizes has 59 characters, so width 59 is the last to get it and 58 falls back to the
  // short form.
  struct {
    int rows;
    int columns;
    const char* text;
  } const cases[] = {
      {20, 60, "Quillpost needs a terminal of 80 x 25; this one is 60 x 20."},
      {24, 80, "Quillpost needs a terminal of 80 x 25; this one is 80 x 24."},
      {24, 59, "Quillpost needs a terminal of 80 x 25; this one is 59 x 24."},
      {24, 58, "Needs 80 x 25, is 58 x 24"},
      {10, 40, "Needs 80 x 25, is 40 x 10"},
      {3, 20, "Needs 80 x 25, is 20"},  // cut to the width
      {1, 1, "N"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, qp::SizeNotice(c.rows, c.columns));
}

// No previous cells means that the terminal's contents are unknown: it is reset, cleared and drawn
// from the top. At 3 x 3 the picture gets two rows and the notice the third, so the x placed in
// row 3 must not appear.
TEST(RenderCells, FullRepaintOfASmallTerminal) {
  Cells cells = Blank();
  Put(cells, 1, 1, 0xC9, 0x1E);
  Put(cells, 1, 2, 0xCD, 0x1E);
  Put(cells, 2, 3, 0xFB, 0x9F);
  Put(cells, 3, 1, 'x', 0x07);  // under the notice
  qp::TerminalPen pen;
  // The colour changes follow the cells: 0x1E, then 0x07 for the blanks, then 0x9F, then 0x70 for
  // the notice, which needs 25 to stop blinking. The notice is cut to three letters.
  EXPECT_EQ(
      "\x1b[0m\x1b[2J"
      "\x1b[H\x1b[0;93;44m\xE2\x95\x94\xE2\x95\x90\x1b[37;40m "
      "\r\n  \x1b[5;97;44m\xE2\x88\x9A"
      "\x1b[3H\x1b[25;30;47mNee",
      qp::RenderCells(nullptr, cells.data(), qp::ViewFor(3, 3), BrightColours::Aixterm, pen));
  // The pen must report where the output ended, row 2 counted from 0 and the notice's attribute,
  // because the next update starts from there.
  EXPECT_EQ(2, pen.Row);
  EXPECT_EQ(0x70, pen.Attribute);
}

TEST(RenderCells, SendsOnlyTheChangedCells) {
  const Cells before = Blank();
  qp::TerminalPen pen;
  // Equal pictures give no bytes at all, not even a reset, although the pen is still unknown.
  EXPECT_EQ("", qp::RenderCells(before.data(), before.data(), qp::ViewFor(25, 80),
                                BrightColours::Aixterm, pen));

  struct {
    const char* name;
    int rows;
    int columns;
    std::vector<int> columns_changed;  // row 10, these columns get an 'x'
    // Given to the cell in row 10, column 6, which lies between the two changed columns 5 and 7.
    std::uint8_t gap_attribute;
    // Sending one unchanged blank again is shorter than a cursor move, but nine of them are not,
    // so columns 6 to 14 are skipped with ESC [9C. A gap in another colour is skipped as well,
    // since resending it would need colour changes. Centred at 40 x 100, row 10, column 1 becomes
    // 10 + 7 = 17 and 1 + 10 = 11.
    const char* expected;
  } const cases[] = {
      {"one cell", 25, 80, {40}, 0x07, "\x1b[10;40H\x1b[0;37;40mx"},
      {"first column", 25, 80, {1}, 0x07, "\x1b[10H\x1b[0;37;40mx"},
      {"short gap resent", 25, 80, {5, 7}, 0x07, "\x1b[10;5H\x1b[0;37;40mx x"},
      {"long gap skipped", 25, 80, {5, 15}, 0x07, "\x1b[10;5H\x1b[0;37;40mx\x1b[9Cx"},
      {"gap of another colour skipped", 25, 80, {5, 7}, 0x70, "\x1b[10;5H\x1b[0;37;40mx\x1b[Cx"},
      {"centred", 40, 100, {1, 3}, 0x07, "\x1b[17;11H\x1b[0;37;40mx x"},
      {"centred, last screen column", 27, 82, {80}, 0x07, "\x1b[11;81H\x1b[0;37;40mx"},
  };
  for (const auto& c : cases) {
    Cells from = before;
    Put(from, 10, 6, ' ', c.gap_attribute);
    // Set before the copy is made, so the gap cell is the same in both pictures and does not count
    // as changed.
    Cells to = from;
    for (int column : c.columns_changed) Put(to, 10, column, 'x', 0x07);
    // A new pen for each case, so each expected string starts with an absolute move and a full
    // colour setting.
    qp::TerminalPen unknown;
    EXPECT_EQ(c.expected, qp::RenderCells(from.data(), to.data(), qp::ViewFor(c.rows, c.columns),
                                          BrightColours::Aixterm, unknown))
        << c.name;
  }
}

// Draws a title-like picture in full, then sends 60 random changes as differences and compares the
// whole model after each one.
TEST(RenderCells, ModelTerminalShowsEveryUpdateAtEverySize) {
  struct {
    int rows;
    int columns;
  } const sizes[] = {{25, 80},  {24, 80}, {25, 79}, {26, 81}, {30, 100},
                     {40, 100}, {10, 40}, {2, 100}, {1, 1}};
  for (const BrightColours bright : {BrightColours::Aixterm, BrightColours::Bold}) {
    for (const auto& size : sizes) {
      const std::string name = std::to_string(size.rows) + "x" + std::to_string(size.columns) +
                               (bright == BrightColours::Bold ? " in eight colours" : "");
      // The fixed seed takes each size and colour mode through the same pictures in a given build,
      // so a reported step can be reached again.
      std::mt19937 random(20261222);
      ModelTerminal terminal(size.rows, size.columns);
      const qp::TerminalView view = qp::ViewFor(size.rows, size.columns);
      // One pen serves the whole series, as one terminal does. A new pen at each step would hide
      // mistakes in the position and colours it remembers.
      qp::TerminalPen pen;
      Cells shown = TitleLikeScreen();
      terminal.Feed(qp::RenderCells(nullptr, shown.data(), view, bright, pen));
      ASSERT_EQ("", terminal.Mismatch(shown, view, bright)) << name;
      for (int step = 0; step < 60; ++step) {
        Cells next = shown;
        // A few rectangles of one character and attribute, like windows, and
        // a few single cells.
        for (int k = 0; k < 3; ++k) {
          const int top = 1 + static_cast<int>(random() % 25);
          const int left = 1 + static_cast<int>(random() % 80);
          // Rectangles are cut at the screen's edge because Put does not check: top 24 plus 7
          // would be row 31 and becomes 25.
          const int bottom = std::min(25, top + static_cast<int>(random() % 8));
          const int right = std::min(80, left + static_cast<int>(random() % 30));
          // Includes values below 0x20, which must arrive as glyphs; the model records control
          // bytes sent as they are as faults.
          const auto ch = static_cast<std::uint8_t>(random() % 256);
          const auto attribute = static_cast<std::uint8_t>(random() % 256);
          for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c) Put(next, r, c, ch, attribute);
          }
          Put(next, 1 + static_cast<int>(random() % 25), 1 + static_cast<int>(random() % 80),
              static_cast<std::uint8_t>(random() % 256), static_cast<std::uint8_t>(random() % 256));
        }
        // The bottom right cell gets a new random value in every step, since drawing it is where a
        // terminal of exactly 25 x 80 could wrap or scroll.
        Put(next, 25, 80, static_cast<std::uint8_t>(random() % 256),
            static_cast<std::uint8_t>(random() % 256));
        terminal.Feed(qp::RenderCells(shown.data(), next.data(), view, bright, pen));
        // Stops the test at the first mismatch, because each later update builds on what the
        // terminal shows now.
        ASSERT_EQ("", terminal.Mismatch(next, view, bright)) << name << " step " << step;
        shown = next;
      }
      // The message is evaluated only when the check fails, so front() is never called on an empty
      // list.
      EXPECT_TRUE(terminal.Faults.empty()) << name << ": " << terminal.Faults.front();
    }
  }
}

TEST(RenderCells, SmallTerminalGetsNothingOutsideIt) {
  // The picture has colour in every cell, so a glyph that runs past the edge overwrites a last
  // column of another value or is recorded as a fault.
  const Cells cells = ColouredScreen();
  for (const auto& [rows, columns] : {std::pair{10, 40}, std::pair{20, 60}, std::pair{25, 79}}) {
    qp::TerminalPen pen;
    const qp::TerminalView view = qp::ViewFor(rows, columns);
    ModelTerminal terminal(rows, columns);
    terminal.Feed(qp::RenderCells(nullptr, cells.data(), view, BrightColours::Aixterm, pen));
    EXPECT_EQ("", terminal.Mismatch(cells, view, BrightColours::Aixterm)) << rows << "x" << columns;
    EXPECT_TRUE(terminal.Faults.empty()) << terminal.Faults.front();
  }
}

TEST(RenderCells, FullRepaintStaysWithinTwelveKilobytes) {
  const struct {
    const char* name;
    Cells cells;
  } screens[] = {{"title-like", TitleLikeScreen()}, {"coloured", ColouredScreen()}};
  for (const BrightColours bright : {BrightColours::Aixterm, BrightColours::Bold}) {
    for (const auto& screen : screens) {
      qp::TerminalPen pen;
      const qp::TerminalView view = qp::ViewFor(25, 80);
      const std::string bytes = qp::RenderCells(nullptr, screen.cells.data(), view, bright, pen);
      // The coloured screen needs 2000 * 3 = 6000 bytes for its glyphs alone, so about half of the
      // limit is left for colours and moves.
      EXPECT_LE(bytes.size(), 12u * 1024u) << screen.name;
      ModelTerminal terminal(25, 80);
      // The size alone would also pass for output that leaves cells out, so the same bytes must
      // still draw the full picture.
      terminal.Feed(bytes);
      EXPECT_EQ("", terminal.Mismatch(screen.cells, view, bright)) << screen.name;
    }
  }
}

// Terminal types of our own, compiled into a scratch TERMINFO directory.
constexpr char kOwnEntries[] =
    "qp-eight|eight colours and an alternate screen,\n"
    "\tcolors#8, clear=\\E[H\\E[2J, civis=\\E[?25l$<5>, cnorm=\\E[?25h,\n"
    "\trmam=\\E[?7l, smam=\\E[?7h, rmcup=\\E[?47l, smcup=\\E[?47h, sgr0=\\E[m,\n"
    "qp-sixteen|sixteen colours and half an alternate screen,\n"
    "\tcolors#16, clear=\\E[2J\\E[H, smcup=\\E[?47h, sgr0=\\E[0m^O,\n"
    "qp-bare|none of the capabilities asked for,\n"
    "\tam,\n";

// Looks up entries written for this test, so the expected strings do not depend on the terminfo
// database installed. It needs the tic program to compile them.
TEST(TerminalCapabilities, FromTheEntryWithXtermForWhatItLacks) {
  qp::test::ScopedTempDir scratch;
  qp::test::WriteFile("own.ti", kOwnEntries);
  ASSERT_EQ(0, std::system("tic -o terminfo own.ti"));
  const std::string directory = (scratch.path() / "terminfo").string();
  // Must be set before the first lookup below. The path is absolute and has to name the directory
  // that tic filled through its relative name.
  ASSERT_EQ(0, setenv("TERMINFO", directory.c_str(), 1));

  // Leaving undoes entering in reverse order: colours, autowrap, cursor, then the alternate
  // screen. In qp-eight the $<5> after the cursor sequence is a padding mark and must not appear
  // in the result.
  struct {
    const char* term;
    bool found;
    bool alternate;
    BrightColours bright;
    const char* enter;
    const char* leave;
  } const cases[] = {
      {"qp-eight", true, true, BrightColours::Bold, "\x1b[?47h\x1b[?25l\x1b[?7l",
       "\x1b[m\x1b[?7h\x1b[?25h\x1b[?47l"},
      // No way back from the alternate screen: none is used, and the
      // terminal is cleared instead at the end.
      {"qp-sixteen", true, false, BrightColours::Aixterm, "\x1b[?25l\x1b[?7l",
       "\x1b[0m\x0f\x1b[2J\x1b[H\x1b[?7h\x1b[?25h"},
      {"qp-bare", true, false, BrightColours::Aixterm, "\x1b[?25l\x1b[?7l",
       "\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[?25h"},
      // No entry at all: xterm's sequences, as they always were.
      {"qp-no-such-terminal", false, true, BrightColours::Aixterm, "\x1b[?1049h\x1b[?25l\x1b[?7l",
       "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"},
      {"", false, true, BrightColours::Aixterm, "\x1b[?1049h\x1b[?25l\x1b[?7l",
       "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"},
  };
  for (const auto& c : cases) {
    const qp::TerminalCapabilities found = qp::TerminalCapabilitiesFor(c.term);
    EXPECT_EQ(c.found, found.EntryFound) << c.term;
    EXPECT_EQ(c.alternate, found.AlternateScreen) << c.term;
    EXPECT_EQ(c.bright, found.Bright) << c.term;
    EXPECT_EQ(c.enter, found.Enter) << c.term;
    EXPECT_EQ(c.leave, found.Leave) << c.term;
  }
  // The environment belongs to the whole process, so the variable would otherwise still point into
  // the scratch directory in tests that run later.
  unsetenv("TERMINFO");
}

// Uses the entries installed on the machine and fails at the first one that is missing.
TEST(TerminalCapabilities, DebianEntries) {
  struct {
    const char* term;
    bool alternate;
    BrightColours bright;
  } const cases[] = {
      {"xterm-256color", true, BrightColours::Aixterm},
      {"xterm", true, BrightColours::Bold},  // its entry says eight colours
      {"linux", false, BrightColours::Bold},
      {"vt100", false, BrightColours::Aixterm},  // no colours in the entry: xterm's
      {"screen", true, BrightColours::Bold},
  };
  for (const auto& c : cases) {
    const qp::TerminalCapabilities found = qp::TerminalCapabilitiesFor(c.term);
    ASSERT_TRUE(found.EntryFound) << c.term;
    EXPECT_EQ(c.alternate, found.AlternateScreen) << c.term;
    EXPECT_EQ(c.bright, found.Bright) << c.term;
    for (const std::string* sequence : {&found.Enter, &found.Leave}) {
      // Holds both ways: with an alternate screen the sequence must be in both strings, and
      // without one in neither.
      EXPECT_EQ(c.alternate, sequence->find("\x1b[?1049") != std::string::npos) << c.term;
      // Padding marks are instructions for the program that sends the string; sent as they are,
      // they would show up as text.
      EXPECT_EQ(std::string::npos, sequence->find("$<")) << c.term << ": padding sent";
      EXPECT_EQ('\x1b', sequence->front()) << c.term;
    }
    EXPECT_NE(std::string::npos, found.Enter.find("\x1b[?25l")) << c.term;
    EXPECT_NE(std::string::npos, found.Leave.find("\x1b[?25h")) << c.term;
  }
}

TEST(DecodeKey, KeysAndTheirScanCodes) {
  // Built by count, because a string made from the literal "\0" would end at the NUL and be empty.
  const std::string nul(1, '\0');
  // Keys without a character come back as NUL and their PC scan code, such as 72 for Up. The bytes
  // used tell the caller where the next key starts: of ESC [Ax three are used and the x stays. In
  // the last row the literal is split because the a would otherwise be read as part of the hex
  // escape.
  struct {
    std::string input;
    std::string key;
    std::size_t used;
  } const cases[] = {
      {"a", "a", 1},
      {"ab", "a", 1},
      {"\r", "\r", 1},
      {"\x7f", "\x08", 1},
      {"\x08", "\x08", 1},
      {"\x03", "\x03", 1},
      {nul, nul + char(3), 1},  // Ctrl+@, as the PC gives it
      {"\x1b[A", nul + char(72), 3},
      {"\x1b[B", nul + char(80), 3},
      {"\x1b[C", nul + char(77), 3},
      {"\x1b[D", nul + char(75), 3},
      {"\x1bOA", nul + char(72), 3},
      {"\x1bOD", nul + char(75), 3},
      {"\x1b[H", nul + char(71), 3},
      {"\x1b[F", nul + char(79), 3},
      {"\x1bOH", nul + char(71), 3},
      {"\x1b[1~", nul + char(71), 4},
      {"\x1b[7~", nul + char(71), 4},
      {"\x1b[4~", nul + char(79), 4},
      {"\x1b[8~", nul + char(79), 4},
      {"\x1b[5~", nul + char(73), 4},
      {"\x1b[6~", nul + char(81), 4},
      {"\x1b[2~", nul + char(82), 4},
      {"\x1b[3~", nul + char(83), 4},
      {"\x1bOP", nul + char(59), 3},
      {"\x1bOQ", nul + char(60), 3},
      {"\x1bOR", nul + char(61), 3},
      {"\x1bOS", nul + char(62), 3},
      {"\x1b[11~", nul + char(59), 5},
      {"\x1b[12~", nul + char(60), 5},
      {"\x1b[13~", nul + char(61), 5},
      {"\x1b[14~", nul + char(62), 5},
      {"\x1b[15~", nul + char(63), 5},
      {"\x1b[17~", nul + char(64), 5},
      {"\x1b[18~", nul + char(65), 5},
      {"\x1b[19~", nul + char(66), 5},
      {"\x1b[20~", nul + char(67), 5},
      {"\x1b[21~", nul + char(68), 5},
      {"\x1b[23~", nul + char(133), 5},
      {"\x1b[24~", nul + char(134), 5},
      {"\x1b[[A", nul + char(59), 4},    // Linux console F1
      {"\x1b[[E", nul + char(63), 4},    // Linux console F5
      {"\x1b[1;5A", nul + char(72), 6},  // Ctrl+Up is still Up
      {"\x1b[3;2~", nul + char(83), 6},
      {"\x1b[1;2P", nul + char(59), 6},
      {"\x1b[Ax", nul + char(72), 3},  // type-ahead stays
      {"\x1b[99~", "\x1b", 5},         // unknown key: Escape, sequence taken whole
      {"\x1bx", "\x1b", 1},            // ESC then its own key
      {"\x1b\x1b[A", "\x1b", 1},
      {"\xC3\xA9", "\x82", 2},      // e acute
      {"\xE2\x96\x91", "\xB0", 3},  // light shade
      {"\xC2\xA0", "\xFF", 2},
      {"\xE2\x82\xAC", "?", 3},  // the euro sign has no byte
      {"\xFF", "?", 1},
      {"\xC3"
       "a",
       "?", 1},
  };
  for (const auto& c : cases) {
    // False means that more bytes may follow. The inputs here are complete enough to give a key
    // without waiting.
    const qp::DecodedKey key = qp::DecodeKey(c.input, false);
    // Leaves off the first byte, so that the leading ESC does not act on the terminal showing the
    // failure. For an input of one byte substr(1) is empty, hence the size beside it.
    EXPECT_EQ(c.key, key.Key) << "input size " << c.input.size() << " [" << c.input.substr(1)
                              << "]";
    EXPECT_EQ(c.used, key.Used) << "[" << c.input.substr(1) << "]";
  }
}

TEST(DecodeKey, CutShortWaitsOrTakesEscape) {
  struct {
    const char* input;
    const char* complete_key;
    std::size_t complete_used;
  } const cases[] = {
      {"\x1b", "\x1b", 1},     {"\x1b[", "\x1b", 1},  {"\x1bO", "\x1b", 1}, {"\x1b[1", "\x1b", 1},
      {"\x1b[1;5", "\x1b", 1}, {"\x1b[[", "\x1b", 1}, {"\xE2\x96", "?", 2},
  };
  for (const auto& c : cases) {
    // Zero bytes used asks the caller to wait for more input. Once told that none will come, the
    // decoder must take something: ESC [1 gives Escape and uses one byte, which leaves [1 as keys
    // of their own.
    EXPECT_EQ(0u, qp::DecodeKey(c.input, false).Used) << "[" << c.input + 1 << "]";
    const qp::DecodedKey key = qp::DecodeKey(c.input, true);
    EXPECT_EQ(c.complete_key, key.Key) << "[" << c.input + 1 << "]";
    EXPECT_EQ(c.complete_used, key.Used) << "[" << c.input + 1 << "]";
  }
  // With no input there is nothing to take, so zero is right even when no more is coming.
  EXPECT_EQ(0u, qp::DecodeKey("", true).Used);
}

// Without TerminalStart (as in every other test) the backend writes nothing
// and takes redirected input byte by byte.
TEST(Terminal, NotStartedIsHarmless) {
  EXPECT_FALSE(qp::TerminalActive());
  // Changes a cell first, so that the refresh would have something to send if the terminal were
  // active.
  qp::WriteCell(1, 1, 'Z', 0x07);
  qp::TerminalRefresh();
  qp::TerminalRestore();
  // Restoring a second time must do nothing as well.
  qp::TerminalRestore();
  EXPECT_EQ(0u, qp::TerminalBytesSent());

  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  ASSERT_EQ(4, write(pipe_fds[1], "a\x1b[A", 4));
  // Closed before reading starts, so that the fifth read meets the end of the input instead of
  // blocking. The four bytes already wait in the pipe.
  close(pipe_fds[1]);
  // Kept so that standard input can be put back; later tests share this process.
  const int saved_stdin = dup(STDIN_FILENO);
  dup2(pipe_fds[0], STDIN_FILENO);
  close(pipe_fds[0]);
  std::vector<std::string> keys;
  // Five reads for four bytes. The arrow key comes as three separate keys because redirected input
  // is not decoded, and the end of the input gives an empty string.
  for (int i = 0; i < 5; ++i) keys.push_back(qp::TerminalReadKey());
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"a", "\x1b", "[", "A", ""}), keys);
  EXPECT_EQ(0u, qp::TerminalBytesSent());
}

}  // namespace
