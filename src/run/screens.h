// The progress screens: wallpaper, title, progress, error and final windows.
#pragma once

#include <initializer_list>
#include <string_view>

namespace qp {

/// What a run says while another one in its directory is at work (30
/// characters, the width of the key prompt window less a blank each side).
inline constexpr std::string_view kWaitingForOtherRunText = "Waiting for another run to end";

/// The 29-character second line of the title window.
inline constexpr std::string_view kTitleSecondLine = "A News Builder for BBS Sysops";

/// Grey on blue, cleared, with "Quillpost" 38 times in a staggered grid.
void ShowTitleWallpaper();

/// The title window and the key prompt window, then the first key wait.
void ShowTitleScreen();

/// Tells, in the key prompt window, that the run waits for another one.
void ShowWaitingForOtherRun();

/// The progress window with "Reading Configuration File".
void ShowProgressWindow();

/// The check mark after "Reading Configuration File".
void MarkConfigurationRead();

/// "Creating News Files" on the progress window.
void ShowCreatingNewsFiles();

/// The check mark after "Creating News Files" and "Looks like it worked!".
void ShowNewsFilesDone();

/// The error window, empty below its title.
void ShowErrorWindow();

/// Prints the error window's text lines from row 10, column 18.
void ShowErrorTexts(std::initializer_list<std::string_view> lines);

/// The final window, in the failure colours when `failed`, then the last key wait.
void ShowFinalScreen(bool failed);

}  // namespace qp
