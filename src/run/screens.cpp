#include "run/screens.h"

#include <string>

#include "io/base/failure.h"
#include "screen/console.h"
#include "screen/window.h"

namespace qp {
namespace {

constexpr std::string_view kProgramName = "Quillpost";
constexpr std::string_view kCheckMark = "\xFB";

// The two looks of the run's windows: yellow on red for the title, the key
// prompt and failures, bright white on cyan for progress and success; every
// one framed in style 1 with the grey shadow, opening as it grows.
constexpr Window kRedLook{
    .ForeColour = 14, .BackColour = 4, .FrameStyle = 1, .Shadow = 16, .Explode = 1};
constexpr Window kCyanLook{
    .ForeColour = 15, .BackColour = 3, .FrameStyle = 1, .Shadow = 16, .Explode = 1};

// `look` with its frame lines at rows `top` and `bottom`, columns `left` and `right`.
Window Placed(Window look, float top, float left, float bottom, float right) {
  look.Top = top;
  look.Left = left;
  look.Bottom = bottom;
  look.Right = right;
  return look;
}

// Every text of the screens is printed at its place and followed by a line end.
void PrintAt(int row, int column, std::string_view text) {
  SetCursor(row, column);
  PrintScreen(text, true);
}

}  // namespace

void ShowTitleWallpaper() {
  LabelScope label(8100);
  SetColours(7, 1);
  ClearScreen();
  for (int row = 3; row <= 23; row += 2) {
    // The rows alternate between three names from column 16 and four from column 7.
    const bool three = (row - 3) % 4 == 0;
    for (int column = three ? 16 : 7; column <= (three ? 54 : 64); column += 19) {
      PrintAt(row, column, kProgramName);
    }
  }
}

void ShowTitleScreen() {
  DrawWindow(Placed(kRedLook, 9, 20, 15, 60));
  PrintAt(11, 33, "Quillpost 2.0");
  PrintAt(13, 26, kTitleSecondLine);
  SetColours(7, 1);
  DrawWindow(Placed(kRedLook, 21, 24, 23, 57));
  PrintAt(22, 28, "Enter Any Key To Continue");
  WaitKey();
}

void ShowWaitingForOtherRun() {
  SetColours(14, 4);
  SetCursor(22, 25);
  PrintScreen(std::string(32, ' '), false);
  SetCursor(22, 26);
  PrintScreen(kWaitingForOtherRunText, false);
  ShowScreen();
}

void ShowProgressWindow() {
  DrawWindow(Placed(kCyanLook, 8, 20, 14, 60));
  PrintAt(10, 25, "Reading Configuration File");
}

void MarkConfigurationRead() { PrintAt(10, 53, kCheckMark); }

void ShowCreatingNewsFiles() { PrintAt(11, 30, "Creating News Files"); }

void ShowNewsFilesDone() {
  PrintAt(11, 51, kCheckMark);
  PrintAt(13, 30, "Looks like it worked!");
}

void ShowErrorWindow() {
  Window window = Placed(kRedLook, 8, 15, 15, 67);
  window.Explode = 2;
  window.Title = "ERROR";
  DrawWindow(window);
}

void ShowErrorTexts(std::initializer_list<std::string_view> lines) {
  int row = 10;
  for (std::string_view line : lines) PrintAt(row++, 18, line);
}

void ShowFinalScreen(bool failed) {
  SetColours(7, 1);
  DrawWindow(Placed(failed ? kRedLook : kCyanLook, 19, 23, 23, 55));
  PrintAt(20, 25, "Thank you for using Quillpost");
  PrintAt(22, 30, "Hit Any Key To Exit.");
  WaitKey();
}

}  // namespace qp
