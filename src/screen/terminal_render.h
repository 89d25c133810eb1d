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

/// The SGR sequence that makes the terminal write in attribute `to` when it
/// writes in `from` now (-1: unknown, which resets first); empty when equal.
std::string SgrChange(int from, int to);

/// The bytes that take a terminal of `rows` x `columns` from showing the cell
/// memory `prev` to showing `next` (both 4000 bytes). A null `prev` clears
/// the terminal and repaints every cell. Only the top-left part of the 80 x 25
/// cells that fits is drawn; `pen` is brought along.
std::string RenderCells(const std::uint8_t* prev, const std::uint8_t* next, int rows, int columns,
                        TerminalPen& pen);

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
