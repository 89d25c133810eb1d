#include "screen/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "io/base/failure.h"
#include "screen/cells.h"
#include "screen/console_internal.h"
#include "screen/screen_cells.h"

namespace qp {
namespace {

using test::AttrAt;
using test::CharAt;

std::string RowChars(int row, int from, int count) {
  std::string text;
  for (int column = from; column < from + count; ++column)
    text += static_cast<char>(CharAt(row, column));
  return text;
}

// Every cell tells its row and column, so that moved rows can be recognised.
void FillMarked() {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      WriteCell(row, column, static_cast<std::uint8_t>('@' + row),
                static_cast<std::uint8_t>(column));
    }
  }
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConsole();
    ClearScreen();
  }
  void TearDown() override { ResetConsole(); }
};

TEST_F(ConsoleTest, SetColoursGivesTheAttributeOfItsTable) {
  struct Case {
    int fore;
    int back;
    int attribute;
  };
  const Case cases[] = {
      {7, 1, 0x17}, {14, 4, 0x4E}, {30, 1, 0x9E}, {7, 9, 0x17},
      {0, 0, 0x00}, {15, 7, 0x7F}, {16, 0, 0x80}, {31, 15, 0xFF},
  };
  for (const Case& c : cases) {
    SetColours(c.fore, c.back);
    EXPECT_EQ(c.attribute, CurrentAttribute()) << "SetColours(" << c.fore << ", " << c.back << ")";
  }
}

TEST_F(ConsoleTest, SetColoursKeepsALeftOutArgument) {
  SetColours(30, 1);
  SetColours(std::nullopt, 4);
  EXPECT_EQ(0xCE, CurrentAttribute());
  SetColours(2, std::nullopt);
  EXPECT_EQ(0x42, CurrentAttribute());
}

TEST_F(ConsoleTest, ColoursOutOfRangeAreFailureFiveAndChangeNothing) {
  SetColours(14, 4);
  const std::pair<int, int> refused[] = {{32, 0}, {-1, 0}, {0, 16}, {0, -1}, {7, 99}};
  for (const auto& [fore, back] : refused) {
    try {
      SetColours(fore, back);
      ADD_FAILURE() << "SetColours(" << fore << ", " << back << ") was accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(FailureCode::IllegalFunctionCall, failure.Code)
          << "SetColours(" << fore << ", " << back << ")";
    }
    EXPECT_EQ(0x4E, CurrentAttribute());
  }
}

TEST_F(ConsoleTest, CursorOutOfRangeIsFailureFiveAndStays) {
  SetCursor(25, 1);
  EXPECT_EQ(25, CursorRow());
  SetCursor(10, 80, 1);
  EXPECT_TRUE(CursorVisible());
  SetCursor(12, 40, 0);
  EXPECT_FALSE(CursorVisible());
  struct Case {
    std::optional<int> row, column, visible;
  };
  const Case cases[] = {{0, 1, {}}, {26, 1, {}}, {1, 0, {}}, {1, 81, {}}, {5, 5, 2}, {5, 5, -1}};
  for (const Case& c : cases) {
    try {
      SetCursor(c.row, c.column, c.visible);
      ADD_FAILURE() << "SetCursor(" << c.row.value_or(-99) << ", " << c.column.value_or(-99)
                    << ") was accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(FailureCode::IllegalFunctionCall, failure.Code);
    }
    EXPECT_EQ(12, CursorRow());
    EXPECT_EQ(40, CursorColumn());
    EXPECT_FALSE(CursorVisible());
  }
  SetCursor(std::nullopt, 7);
  EXPECT_EQ(12, CursorRow());
  EXPECT_EQ(7, CursorColumn());
  SetCursor(3, std::nullopt);
  EXPECT_EQ(3, CursorRow());
  EXPECT_EQ(7, CursorColumn());
}

TEST_F(ConsoleTest, ClearScreenFillsAllRowsInTheCurrentAttribute) {
  FillMarked();
  SetCursor(17, 33);
  SetColours(7, 1);
  ClearScreen();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(' ', CharAt(row, column)) << row << "," << column;
      ASSERT_EQ(0x17, AttrAt(row, column)) << row << "," << column;
    }
  }
  EXPECT_EQ(1, CursorRow());
  EXPECT_EQ(1, CursorColumn());
}

TEST_F(ConsoleTest, PrintWritesTheCurrentAttributeAndMovesOn) {
  SetColours(14, 4);
  SetCursor(20, 25);
  const std::string text = "Quillpost builds news files.";  // 28 characters
  PrintScreen(text + "!", true);
  EXPECT_EQ(text + "!", RowChars(20, 25, 29));
  EXPECT_EQ(' ', CharAt(20, 24));
  EXPECT_EQ(' ', CharAt(20, 54));
  EXPECT_EQ(0x4E, AttrAt(20, 25));
  EXPECT_EQ(0x4E, AttrAt(20, 53));
  EXPECT_EQ(0x07, AttrAt(20, 54));
  EXPECT_EQ(21, CursorRow());
  EXPECT_EQ(1, CursorColumn());
}

TEST_F(ConsoleTest, FitTestAndLineEnds) {
  // Two characters do not fit at column 80: both go to the next row.
  SetCursor(5, 80);
  PrintScreen("ab", false);
  EXPECT_EQ(' ', CharAt(5, 80));
  EXPECT_EQ("ab", RowChars(6, 1, 2));
  EXPECT_EQ(6, CursorRow());
  EXPECT_EQ(3, CursorColumn());

  // One character fits and leaves the cursor in column 81; the next starts a row.
  SetCursor(8, 80);
  PrintScreen("x", false);
  EXPECT_EQ('x', CharAt(8, 80));
  EXPECT_EQ(81, CursorColumn());
  PrintScreen("y", false);
  EXPECT_EQ('y', CharAt(9, 1));
  EXPECT_EQ(9, CursorRow());
  EXPECT_EQ(2, CursorColumn());

  // A text that ends in column 80 and asks for a line end moves one row down only.
  SetCursor(11, 71);
  PrintScreen("0123456789", true);
  EXPECT_EQ("0123456789", RowChars(11, 71, 10));
  EXPECT_EQ(12, CursorRow());
  EXPECT_EQ(1, CursorColumn());

  // A text that fits exactly is not moved.
  SetCursor(13, 78);
  PrintScreen("end", false);
  EXPECT_EQ("end", RowChars(13, 78, 3));
}

TEST_F(ConsoleTest, TextLongerThanARowRunsOnFromWhereItStands) {
  const std::string text(100, 'L');
  // From column 1 it is printed all the same and continues on the next row.
  SetCursor(2, 1);
  PrintScreen(text, false);
  EXPECT_EQ(std::string(80, 'L'), RowChars(2, 1, 80));
  EXPECT_EQ(std::string(20, 'L'), RowChars(3, 1, 20));
  EXPECT_EQ(' ', CharAt(3, 21));
  // From any other column it begins on a new row first.
  SetCursor(5, 2);
  PrintScreen(text, false);
  EXPECT_EQ(' ', CharAt(5, 2));
  EXPECT_EQ(std::string(80, 'L'), RowChars(6, 1, 80));
  EXPECT_EQ(std::string(20, 'L'), RowChars(7, 1, 20));
  // 300 characters from column 1 fill three rows and part of a fourth,
  // without an empty row between.
  SetCursor(10, 1);
  PrintScreen(std::string(300, 'M'), false);
  EXPECT_EQ(std::string(80, 'M'), RowChars(12, 1, 80));
  EXPECT_EQ(std::string(60, 'M') + std::string(20, ' '), RowChars(13, 1, 80));
  EXPECT_EQ(13, CursorRow());
  EXPECT_EQ(61, CursorColumn());
}

TEST_F(ConsoleTest, LineEndOnRows24And25ScrollsRowsOneTo24Only) {
  for (const int start_row : {24, 25}) {
    FillMarked();
    SetColours(14, 4);
    SetCursor(start_row, 10);
    PrintScreen("", true);
    for (int row = 1; row <= 23; ++row) {
      ASSERT_EQ('@' + row + 1, CharAt(row, 5)) << "start " << start_row << ", row " << row;
      ASSERT_EQ(5, AttrAt(row, 5));
    }
    EXPECT_EQ(std::string(80, ' '), RowChars(24, 1, 80));
    EXPECT_EQ(0x4E, AttrAt(24, 1));
    EXPECT_EQ(0x4E, AttrAt(24, 80));
    EXPECT_EQ(std::string(80, '@' + 25), RowChars(25, 1, 80)) << "start " << start_row;
    EXPECT_EQ(80, AttrAt(25, 80));
    EXPECT_EQ(24, CursorRow());
    EXPECT_EQ(1, CursorColumn());
  }
}

TEST_F(ConsoleTest, TextThatWrapsOffRow24ScrollsAndGoesOn) {
  FillMarked();
  SetCursor(24, 75);
  PrintScreen("ABCDEFGHIJ", false);  // 10 characters do not fit in 6: a line end first
  EXPECT_EQ('@' + 24, CharAt(23, 1));
  EXPECT_EQ("ABCDEFGHIJ", RowChars(24, 1, 10));
  EXPECT_EQ(std::string(80, '@' + 25), RowChars(25, 1, 80));
  // Printing on row 25 wraps onto row 24, the viewport's last row.
  SetCursor(25, 79);
  PrintScreen("pq", false);
  PrintScreen("rs", false);
  EXPECT_EQ("pq", RowChars(25, 79, 2));
  EXPECT_EQ("rs", RowChars(24, 1, 2));
  EXPECT_EQ("ABCDEFGHIJ", RowChars(23, 1, 10));
}

std::deque<std::string> g_keys;

std::string FakeKeys() {
  if (g_keys.empty()) return "";
  std::string key = g_keys.front();
  g_keys.pop_front();
  return key;
}

TEST_F(ConsoleTest, WaitKeyGivesOneCharacterPerCall) {
  SetKeySource(FakeKeys);
  g_keys = {"\r", std::string("\0H", 2), "x", std::string("\0\x3B", 2)};
  EXPECT_EQ("\r", WaitKey());
  EXPECT_EQ(std::string(1, '\0'), WaitKey());
  EXPECT_EQ("H", WaitKey());  // scan code 72, cursor up
  EXPECT_EQ(2u, g_keys.size()) << "the scan code came without a new key";
  EXPECT_EQ("x", WaitKey());
  EXPECT_EQ(std::string(1, '\0'), WaitKey());
  EXPECT_EQ("\x3B", WaitKey());  // F1
  SetKeySource(nullptr);
}

TEST_F(ConsoleTest, WaitKeyAtTheEndOfInputTellsTheCaller) {
  SetKeySource(FakeKeys);
  g_keys.clear();
  EXPECT_THROW(WaitKey(), InputEnded);
  // Nothing is left pending: the next wait asks the source again.
  g_keys = {"x"};
  EXPECT_EQ("x", WaitKey());
}

TEST_F(ConsoleTest, WaitKeyWithoutAScreenNeitherWaitsNorReads) {
  // No terminal was taken in this test program: there is no screen. Keys on
  // standard input must stay there for whoever reads it next.
  int keys[2];
  ASSERT_EQ(0, pipe(keys));
  const int saved_input = dup(STDIN_FILENO);
  ASSERT_EQ(STDIN_FILENO, dup2(keys[0], STDIN_FILENO));
  ASSERT_EQ(2, write(keys[1], "ab", 2));
  close(keys[1]);  // a wait that did read would find the end, not hang
  SetKeySource(nullptr);
  const std::string first = WaitKey();
  const std::string second = WaitKey();
  char left[3] = {};
  const ssize_t got = read(STDIN_FILENO, left, sizeof left);
  dup2(saved_input, STDIN_FILENO);
  close(saved_input);
  close(keys[0]);
  EXPECT_EQ(std::string(1, kNoScreenKey), first);
  EXPECT_EQ(std::string(1, kNoScreenKey), second);
  EXPECT_EQ(2, got);
  EXPECT_EQ("ab", std::string(left, 2));
}

}  // namespace
}  // namespace qp
