// Bytes the terminal backend sends for the title screen and for full
// repaints, so that a change that makes updates heavier shows in numbers.
// Prints one "name bytes" line per case.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/screens.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/terminal_render.h"

namespace {

using Cells = std::vector<std::uint8_t>;

Cells Snapshot() { return Cells(qp::CellBytes(), qp::CellBytes() + qp::kCellMemorySize); }

std::size_t Bytes(const Cells* prev, const Cells& next) {
  qp::TerminalPen pen;
  return qp::RenderCells(prev ? prev->data() : nullptr, next.data(), qp::ViewFor(25, 80),
                         qp::BrightColours::Aixterm, pen)
      .size();
}

Cells g_title;

// The title screen's key wait: the screen is complete here.
std::string TakeTitle() {
  g_title = Snapshot();
  return "\r";
}

void Report(const char* name, std::size_t bytes) { std::printf("%-36s %6zu\n", name, bytes); }

}  // namespace

int main() {
  qp::ClearScreen();
  const Cells blank = Snapshot();
  qp::ShowTitleWallpaper();
  const Cells wallpaper = Snapshot();
  qp::SetKeySource(TakeTitle);
  qp::ShowTitleScreen();
  qp::SetKeySource(nullptr);

  Report("title screen, update after wallpaper", Bytes(&wallpaper, g_title));
  Report("title screen, update from cleared", Bytes(&blank, g_title));
  Report("title screen, full repaint", Bytes(nullptr, g_title));

  // Every cell a box-drawing glyph, the colours changing every 8 columns.
  for (int row = 0; row < qp::kScreenRows; ++row) {
    for (int column = 0; column < qp::kScreenColumns; ++column) {
      qp::WriteCell(row + 1, column + 1, static_cast<std::uint8_t>(0xB0 + (row + column) % 48),
                    static_cast<std::uint8_t>(((row * 3 + column / 8) * 37) & 0x7F));
    }
  }
  const Cells coloured = Snapshot();
  Report("coloured screen, full repaint", Bytes(nullptr, coloured));
  Report("cleared screen, full repaint", Bytes(nullptr, blank));
  return 0;
}
