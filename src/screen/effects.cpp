/*
 * Animates a window's opening and draws its shadow, both straight into the cell memory.
 * ExplodePasses works out all the boxes first and ExplodeFrame then prints them, so a refused size
 * or step fails before the first frame is drawn. The animation blanks the inside of each box, so
 * it has to run before the window's contents are printed. The grey and dimmed shadows change
 * attributes and keep the characters beneath, while the solid one overprints them.
 */
#include "screen/effects.h"

#include "io/base/failure.h"
#include "io/base/numbers.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/regions.h"
#include "screen/window_internal.h"

namespace qp {
namespace {

constexpr char kFullBlock = '\xDB';
constexpr int kGreyShadow = 16;
constexpr int kDimmedShadow = 17;

// The box values are 16-bit integers.
int AddToBox(int value, int delta) {
  // 32767 still passes; 32768 raises Overflow instead of wrapping round as a 16-bit value would.
  const int sum = value + delta;
  if (sum < -32768 || sum > 32767) RaiseFailure(FailureCode::Overflow);
  return sum;
}

int Floor(double value) { return WholeNumber(FloorValue(static_cast<float>(value))); }

// The cell keeps its character; its colour goes dark on black, blink kept.
void DimCell(int row, int column) {
  if (!OnScreen(row, column)) return;
  int colour = ForeColourAt(row, column);
  // Colours 0 to 7 stay as they are. 14 becomes 6, and 30 becomes 6 + 128 = 134, which is colour 6
  // with the blink bit; the background bits are zero either way.
  if (colour > 7) colour = colour % 8 + (colour > 15 ? 128 : 0);
  WriteCellAttribute(row, column, static_cast<std::uint8_t>(colour));
}

void DrawSolidShadow(float top, float left, float bottom, float right, int colour) {
  // This changes the console's current attribute and the function does not put it back.
  SetColours(colour, 0);
  const std::string pair(2, kFullBlock);
  const int column = WholeNumber(static_cast<double>(right) + 1);
  const int last = WholeNumber(static_cast<double>(bottom) + 1);
  for (int row = WholeNumber(static_cast<double>(top) + 1); row <= last; ++row) {
    PrintClipped(row, column, pair);
  }
  // The base is right - left blocks long and starts two columns in. For rows 9 to 15 and columns
  // 20 to 60 the side strip fills columns 61 and 62 of rows 10 to 16, and the base puts 40 blocks
  // in row 16, columns 22 to 61.
  const std::string base =
      RepeatPiece(std::string_view(&kFullBlock, 1), WholeNumber(static_cast<double>(right) - left));
  PrintClipped(last, WholeNumber(static_cast<double>(left) + 2), base);
}

void DrawGreyShadow(float top, float left, float bottom, float right) {
  const int first = WholeNumber(static_cast<double>(right) + 1);
  const int second = WholeNumber(static_cast<double>(right) + 2);
  const int last = WholeNumber(bottom);
  for (int row = WholeNumber(top); row <= last; ++row) {
    // The strip's last row, bottom + 1, is also the base row, so its two cells are written twice;
    // that is harmless because the value is a constant.
    WriteCellAttribute(row + 1, first, 0x07);
    WriteCellAttribute(row + 1, second, 0x07);
  }
  const int base = WholeNumber(static_cast<double>(bottom) + 1);
  for (int column = WholeNumber(static_cast<double>(left) + 2); column <= second; ++column) {
    WriteCellAttribute(base, column, 0x07);
  }
}

void DrawDimmedShadow(float top, float left, float bottom, float right) {
  // The side strip stops one row short of the bottom row, so that every
  // shadow cell is dimmed exactly once.
  const int first = Floor(static_cast<double>(right) + 1);
  const int second = Floor(static_cast<double>(right) + 2);
  const int last = WholeNumber(static_cast<double>(bottom) - 1);
  for (int row = WholeNumber(top); row <= last; ++row) {
    DimCell(row + 1, first);
    DimCell(row + 1, second);
  }
  const int base = Floor(bottom) + 1;
  const int end = WholeNumber(static_cast<double>(right) + 2);
  for (int column = Floor(static_cast<double>(left) + 2); column <= end; ++column) {
    DimCell(base, column);
  }
}

}  // namespace

std::vector<ExplodeBox> ExplodePasses(float top, float left, float bottom, float right,
                                      int openingStep) {
  WindowModuleScope scope;
  const double top_value = top;
  const double left_value = left;
  ExplodeBox box;
  // Both sides start on the centre: columns 20 to 60 and rows 9 to 15 begin as the single cell at
  // row 12, column 40.
  box.Left = box.Right = Floor((static_cast<double>(right) - left) / 2 + left);
  box.Top = box.Bottom = Floor((static_cast<double>(bottom) - top) / 2 + top);
  std::vector<ExplodeBox> passes;
  // The loop stops one cell short of the left and top bounds, because the finished frame is drawn
  // afterwards. With the bounds above and a step of 1, the rows are full after 3 passes and the
  // columns end at 21 to 59 after 19. A window of 3 by 3 cells gives no passes.
  while (box.Left > left_value + 1 || box.Top > top_value + 1) {
    if (box.Left > left) box.Left = AddToBox(box.Left, -openingStep);
    if (box.Right < right) box.Right = AddToBox(box.Right, openingStep);
    if (box.Top > top) box.Top = AddToBox(box.Top, -1);
    if (box.Bottom < bottom) box.Bottom = AddToBox(box.Bottom, 1);
    // A step that overshoots the left bound snaps both sides to the window. With a step of 3 the
    // left side goes from 40 down to 22 and then 19, which becomes 20, with the right side set to
    // 60.
    if (box.Left < left) {
      box.Left = WholeNumber(left);
      box.Right = WholeNumber(right);
    }
    if (box.Top < top) {
      box.Top = WholeNumber(top);
      box.Bottom = WholeNumber(bottom);
    }
    // A frame narrower than its two corners has a negative repeat count. It
    // can only be the first pass (a step of 0 or less), and such a loop
    // would never end, so it is refused here.
    if (box.Right - box.Left - 1 < 0) RaiseFailure(FailureCode::IllegalFunctionCall);
    passes.push_back(box);
  }
  return passes;
}

void ExplodeFrame(float top, float left, float bottom, float right, int openingStep,
                  std::string_view topLeft, std::string_view topRight, std::string_view bottomLeft,
                  std::string_view bottomRight, std::string_view side, std::string_view edge) {
  WindowModuleScope scope;
  // The passes follow each other without a pause; the terminal shows the
  // grown frame with the window's next update.
  for (const ExplodeBox& box : ExplodePasses(top, left, bottom, right, openingStep)) {
    const int inner = box.Right - box.Left - 1;
    const std::string edges = RepeatPiece(edge, inner);
    // The blanks between the sides wipe out the smaller frame of the pass before. Just the first
    // character of each piece is used, so that a line stays as wide as its box.
    const std::string middle =
        std::string(side.substr(0, 1)) + std::string(inner, ' ') + std::string(side.substr(0, 1));
    PrintClipped(box.Top, box.Left,
                 std::string(topLeft.substr(0, 1)) + edges + std::string(topRight.substr(0, 1)));
    for (int row = box.Top + 1; row <= box.Bottom - 1; ++row) PrintClipped(row, box.Left, middle);
    PrintClipped(
        box.Bottom, box.Left,
        std::string(bottomLeft.substr(0, 1)) + edges + std::string(bottomRight.substr(0, 1)));
  }
}

void DrawShadow(float top, float left, float bottom, float right, int shadow) {
  WindowModuleScope scope;
  // Values above 17 draw nothing, just like negative ones; 0 to 15 fall through to the solid
  // shadow as its colour.
  if (shadow < 0 || shadow > kDimmedShadow) return;
  if (shadow == kGreyShadow) {
    DrawGreyShadow(top, left, bottom, right);
  } else if (shadow == kDimmedShadow) {
    DrawDimmedShadow(top, left, bottom, right);
  } else {
    DrawSolidShadow(top, left, bottom, right, shadow);
  }
}

}  // namespace qp
