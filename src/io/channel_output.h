// Printing on an output channel: texts, the TAB rule and line ends, and the
// flush of a signal that ends the program.
#pragma once

#include <string_view>

namespace qp {

/// Writes the bytes of `text`, counting the column.
void PrintText(int number, std::string_view text);

/// The TAB rule: pads to column n (1-based), ending the line first when past it.
void TabTo(int number, int n);

/// Writes CR LF; the column becomes 0.
void EndLine(int number);

/// Writes what every open output channel still holds in its buffer, with no
/// other work; safe enough for a signal handler that ends the program.
void WriteChannelBuffersForExit();

}  // namespace qp
