// Screen test helpers: box-drawing text written as UTF-8 and turned into code
// page 437 bytes, and a screen filled to start from; the reader of the cells
// comes with them.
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
  static constexpr Glyph glyphs[] = {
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
    for (const Glyph& glyph : glyphs) {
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
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      WriteCell(row, column, static_cast<std::uint8_t>(character), attribute);
    }
  }
  ResetConsole();
}

}  // namespace qp::test
