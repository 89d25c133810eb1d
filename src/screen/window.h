// Framed windows: ten frame styles, ten divider layouts, a title, the
// opening animation and the shadow.
#pragma once

#include <string_view>

namespace qp {

/// What DrawWindow draws, in its order of meaning. Values out of range are
/// adjusted as each line says; the caller's description is never changed.
struct Window {
  float Top = 1;                ///< row of the top frame line, 1..24
  float Left = 1;               ///< column of the left frame line, 1..80
  float Bottom = 2;             ///< row of the bottom frame line, 2..25
  float Right = 2;              ///< column of the right frame line, 2..80
  int ForeColour = 7;           ///< frame and interior, 0..31 (16 up blink); else 7
  int BackColour = 0;           ///< the whole window, 0..7; else 0
  int Layout = 0;               ///< the interior's dividers, 0..9; else 0
  int FrameStyle = 0;           ///< frame pieces and look, 0..9; else 0
  int Shadow = -1;              ///< negative none, 0..15 solid, 16 grey, 17 dimmed; above: none
  int Explode = 0;              ///< opening animation, 0 none, 1..3; else 0
  std::string_view Title = {};  ///< set into the top line; dropped whole when too long
};

/// Draws a window; leaves the title colours current (see the frame style).
void DrawWindow(const Window& window);

}  // namespace qp
