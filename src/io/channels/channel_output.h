// Printing on an output channel: texts, the TAB rule and line ends, and the
// flush of a signal that ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

/// Writes the bytes of `text`, counting the column.
void PrintText(int number, std::string_view text);

/// The TAB rule: pads to column n (1-based), ending the line first when past it.
void TabTo(int number, int n);

/// Writes CR LF; the column becomes 0.
void EndLine(int number);

/// The column of output channel `number`, counted from 0.
int ChannelColumn(int number);

/// Bytes printed into memory by the rules of an output channel (the column
/// count, the TAB rule, line ends), from column `Column` on: a text built
/// once and printed often, which prints as the same calls on a channel would
/// from that column.
struct PrintedText {
  std::string Bytes;
  std::uint8_t Column = 0;  ///< where the next byte goes
};

void PrintText(PrintedText& out, std::string_view text);
void TabTo(PrintedText& out, int n);
void EndLine(PrintedText& out);

/// Where output channel `number` stands, for KeepOutputSince.
struct OutputMark {
  const void* Channel = nullptr;
  long At = 0;  ///< where the next byte goes in the file
  std::uint8_t Column = 0;
};

/// A mark of where output channel `number` stands now.
OutputMark MarkOutput(int number);

/// Bytes that an output channel has stored, for printing them again on
/// another: in its file, and in its buffer for those not yet written.
struct KeptOutput {
  const void* Channel = nullptr;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  long From = 0;  ///< where the first of them lies in the file
  std::size_t Size = 0;
  std::uint8_t StartColumn = 0;
  std::uint8_t EndColumn = 0;
};

/// The bytes stored on output channel `number` since `mark`. Only a file
/// written aside, which stays open until it is put in place, keeps them:
/// false for any other.
bool KeepOutputSince(int number, const OutputMark& mark, KeptOutput& kept);

/// Prints the bytes `kept` on output channel `number`, as PrintText of them
/// would, when it stands in the column they began in: those the file holds
/// copied inside the kernel where it can, the rest from the buffer. False,
/// with nothing printed, when the file they went to is no longer open.
bool PrintKeptOutput(int number, const KeptOutput& kept);

/// Prints the bytes `kept` on output channels `first` and `second`, as
/// PrintKeptOutput on each would; those the file holds are read from it once
/// for both, a buffer full at a time, where they do not fit the buffers, and
/// each buffer full reaches the first's file before the second's. False,
/// with nothing printed, when either could not print them.
bool PrintKeptOutputOnBoth(int first, int second, const KeptOutput& kept);

/// Writes what every open output channel still holds in its buffer, with no
/// other work; safe enough for a signal handler that ends the program.
void WriteChannelBuffersForExit();

}  // namespace qp
