// Framed windows: ten frame styles, ten divider layouts, a title, the
// opening animation and the shadow.
#pragma once

#include <string_view>

namespace qp {

/// Draws a window; leaves the title colours current (see the frame style).
void DrawWindow(float top, float left, float bottom, float right, int foreColor, int backColor,
                int layout, int frameStyle, int shadow, int explode, std::string_view title);

}  // namespace qp
