// Screen test helpers: box-drawing text written as UTF-8 and turned into code
// page 437 bytes, and a fixture whose screen is filled to start from; the
// reader of the cells comes with them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cells.h"
#include "screen/console_internal.h"
#include "support/screen_text.h"

namespace qp::test {

/// `text` with its box-drawing glyphs as code page 437 bytes; ASCII stays.
inline std::string Cp437(std::string_view text) {
  struct Glyph {
    std::string_view Utf8;
    int Byte;
  };
  static constexpr Glyph kGlyphs[] = {
      {"┌", 218}, {"┐", 191}, {"└", 192}, {"┘", 217}, {"│", 179}, {"─", 196}, {"├", 195},
      {"┤", 180}, {"┬", 194}, {"┴", 193}, {"┼", 197}, {"╔", 201}, {"╗", 187}, {"╚", 200},
      {"╝", 188}, {"║", 186}, {"═", 205}, {"╠", 204}, {"╣", 185}, {"╦", 203}, {"╩", 202},
      {"╬", 206}, {"╓", 214}, {"╖", 183}, {"╙", 211}, {"╜", 189}, {"╟", 199}, {"╢", 182},
      {"╥", 210}, {"╨", 208}, {"╫", 215}, {"╒", 213}, {"╕", 184}, {"╘", 212}, {"╛", 190},
      {"╞", 198}, {"╡", 181}, {"╤", 209}, {"╧", 207}, {"╪", 216}, {"█", 219},
  };
  std::string bytes;
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      bytes += text.front();
      text.remove_prefix(1);
      continue;
    }
    bool found = false;
    for (const Glyph& glyph : kGlyphs) {
      if (text.substr(0, glyph.Utf8.size()) == glyph.Utf8) {
        bytes += static_cast<char>(glyph.Byte);
        text.remove_prefix(glyph.Utf8.size());
        found = true;
        break;
      }
    }
    if (!found) {
      ADD_FAILURE() << "no code page 437 byte for the glyph at: " << text;
      return bytes;
    }
  }
  return bytes;
}

/// Fills the whole screen with `character` in `attribute` and puts the
/// console back to its start.
inline void FillScreen(char character, std::uint8_t attribute) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      WriteCell(row, column, static_cast<std::uint8_t>(character), attribute);
    }
  }
  ResetConsole();
}

/// A screen test's fixture: each test starts on a screen filled with one
/// character in one attribute (by default '.' in 0x17) and a console at its
/// start, and puts the console back to its start when it ends.
class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() = default;
  ScreenTest(char fill, std::uint8_t attribute) : fill_(fill), attribute_(attribute) {}

  void SetUp() override { Refill(); }
  void TearDown() override { ResetConsole(); }

  /// Fills the screen as SetUp did, for a test that draws more than once.
  void Refill() const { FillScreen(fill_, attribute_); }

  /// Every cell outside rows top..bottom, columns left..right still holds the
  /// fill; `what` names the case.
  void ExpectFillOutside(int top, int left, int bottom, int right, const std::string& what) const {
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        if (row >= top && row <= bottom && column >= left && column <= right) continue;
        ASSERT_EQ(fill_, CharAt(row, column)) << what << " at " << row << "," << column;
        ASSERT_EQ(int{attribute_}, AttrAt(row, column)) << what << " at " << row << "," << column;
      }
    }
  }

 private:
  char fill_ = '.';
  std::uint8_t attribute_ = 0x17;
};

}  // namespace qp::test
