// Printing on an output channel: texts, the TAB rule and line ends, and the
// flush of a signal that ends the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace qp {

/// Writes the bytes of `text`, counting the column.
void PrintText(int number, std::string_view text);

/// The TAB rule: pads to column n (1-based), ending the line first when past it.
void TabTo(int number, int n);

/// Writes CR LF; the column becomes 0.
void EndLine(int number);

/// Where output channel `number` stands, for OutputSince.
struct OutputMark {
  const void* Channel = nullptr;
  std::size_t Count = 0;
  long FileOffset = 0;
};

/// A mark of where output channel `number` stands now.
OutputMark MarkOutput(int number);

/// The bytes stored on output channel `number` since `mark`, while all of
/// them still wait in its buffer; empty once any has gone to the file.
std::string_view OutputSince(int number, const OutputMark& mark);

/// Writes what every open output channel still holds in its buffer, with no
/// other work; safe enough for a signal handler that ends the program.
void WriteChannelBuffersForExit();

}  // namespace qp
