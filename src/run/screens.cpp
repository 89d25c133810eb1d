#include "run/screens.h"

#include <string>

#include "io/failure.h"
#include "screen/console.h"
#include "screen/window.h"

namespace qp {
namespace {

constexpr std::string_view kProgramName = "Quillpost";
constexpr std::string_view kCheckMark = "\xFB";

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
  DrawWindow({.Top = 9,
              .Left = 20,
              .Bottom = 15,
              .Right = 60,
              .ForeColour = 14,
              .BackColour = 4,
              .FrameStyle = 1,
              .Shadow = 16,
              .Explode = 1});
  PrintAt(11, 33, "Quillpost 2.0");
  PrintAt(13, 26, TitleSecondLine);
  SetColours(7, 1);
  DrawWindow({.Top = 21,
              .Left = 24,
              .Bottom = 23,
              .Right = 57,
              .ForeColour = 14,
              .BackColour = 4,
              .FrameStyle = 1,
              .Shadow = 16,
              .Explode = 1});
  PrintAt(22, 28, "Enter Any Key To Continue");
  WaitKey();
}

void ShowWaitingForOtherRun() {
  SetColours(14, 4);
  SetCursor(22, 25);
  PrintScreen(std::string(32, ' '), false);
  SetCursor(22, 26);
  PrintScreen(WaitingForOtherRunText, false);
  ShowScreen();
}

void ShowProgressWindow() {
  DrawWindow({.Top = 8,
              .Left = 20,
              .Bottom = 14,
              .Right = 60,
              .ForeColour = 15,
              .BackColour = 3,
              .FrameStyle = 1,
              .Shadow = 16,
              .Explode = 1});
  PrintAt(10, 25, "Reading Configuration File");
}

void MarkConfigurationRead() { PrintAt(10, 53, kCheckMark); }

void ShowCreatingNewsFiles() { PrintAt(11, 30, "Creating News Files"); }

void ShowNewsFilesDone() {
  PrintAt(11, 51, kCheckMark);
  PrintAt(13, 30, "Looks like it worked!");
}

void ShowErrorWindow() {
  DrawWindow({.Top = 8,
              .Left = 15,
              .Bottom = 15,
              .Right = 67,
              .ForeColour = 14,
              .BackColour = 4,
              .FrameStyle = 1,
              .Shadow = 16,
              .Explode = 2,
              .Title = "ERROR"});
}

void ShowErrorTexts(std::initializer_list<std::string_view> lines) {
  int row = 10;
  for (std::string_view line : lines) PrintAt(row++, 18, line);
}

void ShowFinalScreen(bool failed) {
  SetColours(7, 1);
  if (failed) {
    DrawWindow({.Top = 19,
                .Left = 23,
                .Bottom = 23,
                .Right = 55,
                .ForeColour = 14,
                .BackColour = 4,
                .FrameStyle = 1,
                .Shadow = 16,
                .Explode = 1});
  } else {
    DrawWindow({.Top = 19,
                .Left = 23,
                .Bottom = 23,
                .Right = 55,
                .ForeColour = 15,
                .BackColour = 3,
                .FrameStyle = 1,
                .Shadow = 16,
                .Explode = 1});
  }
  PrintAt(20, 25, "Thank you for using Quillpost");
  PrintAt(22, 30, "Hit Any Key To Exit.");
  WaitKey();
}

}  // namespace qp
