// Code page 437, the PC's character set: the character each byte stands for,
// and the byte of each character it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

/// The character the PC draws for `byte`: the glyphs of its character
/// generator for the control bytes 1 to 31 and 127, a blank for 0.
char32_t Cp437Character(std::uint8_t byte);

/// The UTF-8 form of Cp437Character(byte), for showing a cell on a UTF-8
/// terminal.
std::string_view Cp437Glyph(std::uint8_t byte);

/// The byte of the upper half (128 to 255) that stands for `c`; 0 when none
/// does.
std::uint8_t Cp437UpperByte(char32_t c);

/// The UTF-8 text of the code page 437 text `text`, for showing on a UTF-8
/// terminal; bytes below 128 stay as they are.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace qp
