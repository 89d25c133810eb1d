// The two effects of a window: the frame that grows out of its centre before
// it is drawn, and the shadow below and right of it.
#pragma once

#include <string_view>
#include <vector>

namespace qp {

/// One frame of the opening animation: its frame lines' rows and columns.
struct ExplodeBox {
  int Top = 0;
  int Left = 0;
  int Bottom = 0;
  int Right = 0;

  friend bool operator==(const ExplodeBox&, const ExplodeBox&) = default;
};

/// The frames that the opening animation draws, pass by pass, for a window
/// of these bounds widening by `openingStep` columns per side and pass.
std::vector<ExplodeBox> ExplodePasses(float top, float left, float bottom, float right,
                                      int openingStep);

/// Draws the growing frame, each pass over the last, in the current colours.
void ExplodeFrame(float top, float left, float bottom, float right, int openingStep,
                  std::string_view topLeft, std::string_view topRight, std::string_view bottomLeft,
                  std::string_view bottomRight, std::string_view side, std::string_view edge);

/// Draws the shadow of a window: none (negative), solid blocks in colour
/// 0..15, grey (16) or dimmed (17). Shadow cells off the screen are skipped.
void DrawShadow(float top, float left, float bottom, float right, int shadow);

}  // namespace qp
