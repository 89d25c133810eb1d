// The console: cursor, colours, clearing, printing into the cell memory with
// the fit, line-end and scrolling rules, and the key wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp {

/// Moves the cursor to row 1..25, column 1..80; `visible` 0 or 1. A left-out
/// argument keeps its value; anything out of range is failure 5.
void SetCursor(std::optional<int> row, std::optional<int> column,
               std::optional<int> visible = std::nullopt);

/// Sets the current attribute from foreground 0..31 and background 0..15; failure 5 outside.
void SetColours(std::optional<int> fore, std::optional<int> back);

/// Fills all 25 rows with blanks in the current attribute; cursor to 1, 1.
void ClearScreen();

/// Prints `text` at the cursor in the current attribute, then a line end if wanted.
void PrintScreen(std::string_view text, bool lineEnd);

/// What WaitKey throws when standard input has ended: no key will come.
struct InputEnded {};

/// What WaitKey gives without a screen: the key of a run that nobody watches.
inline constexpr char kNoScreenKey = '\r';

/// Waits for one key and returns it as one character (a NUL, then the scan
/// code, for keys without a character); InputEnded at the end of input.
/// Without a screen shown (and no key source set) it returns kNoScreenKey at
/// once and reads nothing.
std::string WaitKey();

/// Brings the terminal up to date before slow work of the caller.
void ShowScreen();

/// The cursor row, 1..25.
int CursorRow();

/// The cursor column, 1..81.
int CursorColumn();

/// The visibility flag of the last SetCursor that gave one (0 at the start).
bool CursorVisible();

/// The attribute that printing uses now.
std::uint8_t CurrentAttribute();

/// Where WaitKey takes the bytes of a key from: the terminal, or a fake in
/// tests. An empty result means the end of input.
using KeySource = std::string (*)();

/// Replaces the key source; nullptr goes back to the terminal.
void SetKeySource(KeySource source);

}  // namespace qp
