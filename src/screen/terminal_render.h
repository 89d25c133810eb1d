// The byte-level parts of the terminal backend, free of any terminal: the
// bytes that bring a terminal from one cell picture to the next, and the
// decoding of the bytes a terminal sends for its keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

/// What the terminal holds besides its cells; -1 where it is not known.
struct TerminalPen {
  int Row = -1;        ///< cursor row, from 0
  int Column = -1;     ///< cursor column, from 0
  int Attribute = -1;  ///< the cell attribute the terminal now writes with
};

/// How the terminal shows the bright foregrounds 8 to 15: as the aixterm
/// colours 90 to 97, or as bold on a terminal of 8 colours.
enum class BrightColours { Aixterm, Bold };

/// The SGR sequence that makes the terminal write in attribute `to` when it
/// writes in `from` now (-1: unknown, which resets first); empty when equal.
std::string SgrChange(int from, int to, BrightColours bright);

/// Where the 80 x 25 cells go on a terminal of a given size. Rows and
/// columns here count from 0.
struct TerminalView {
  int Rows = 0;  ///< the terminal's size
  int Columns = 0;
  int Top = 0;  ///< the terminal row and column of the screen's first cell
  int Left = 0;
  int ShownRows = 0;  ///< how much of the screen is drawn, from its top left
  int ShownColumns = 0;
  bool TooSmall = false;  ///< the terminal's last row carries the size notice
};

/// The screen centred on a terminal of at least 80 x 25; on a smaller one its
/// top-left part above a last row that says why the rest is missing.
TerminalView ViewFor(int rows, int columns);

/// The line shown on a terminal smaller than 80 x 25, cut to its width.
std::string SizeNotice(int rows, int columns);

/// The bytes that take the terminal of `view` from showing the cell memory
/// `prev` to showing `next` (both 4000 bytes). A null `prev` clears the
/// terminal and repaints every cell (and the size notice); `pen` is brought
/// along.
std::string RenderCells(const std::uint8_t* prev, const std::uint8_t* next,
                        const TerminalView& view, BrightColours bright, TerminalPen& pen);

/// One key taken from the front of terminal input.
struct DecodedKey {
  std::string Key;       ///< one character, or NUL and a scan code
  std::size_t Used = 0;  ///< input bytes it took; 0 when more input is needed
};

/// Decodes the key at the front of `input`. With `complete` false an escape
/// sequence or character cut short waits for more input (Used 0); with it
/// true what is there is taken as it stands (a lone ESC is the Escape key).
DecodedKey DecodeKey(std::string_view input, bool complete);

}  // namespace qp
