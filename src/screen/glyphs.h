// Code page 437 as Unicode, for showing cells and text on a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace qp {

/// The UTF-8 form of the code page 437 glyph of `byte` (controls as their
/// PC screen glyphs, 0 as a blank).
std::string_view Cp437Glyph(std::uint8_t byte);

}  // namespace qp
