// Text channels: numbered files opened for input, output or append, with
// field and line input, printing, the TAB rule and an 8-bit column counter.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qp {

/// The three modes a channel is opened in.
enum class ChannelMode { Input, Output, Append };

/// What a listing saw of a file, for an open that must find the same one.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ChangeTimeNs = 0;  ///< the status change time it had then
};

/// How long an open waits for a lock that another process holds, and what
/// it does once when it has to wait.
struct LockWait {
  int Seconds = 600;
  void (*OnWait)() = nullptr;
};

/// Opens `name` on channel `number` (1..255) in `mode`. A link is followed
/// only when it and its target have one owner; only a regular file is
/// opened; a file to write that is there already must belong to the run's
/// user or to its directory's owner (else 70).
void OpenChannel(int number, std::string_view name, ChannelMode mode);

/// Opens for input the file that the user named, as OpenChannel does but
/// with links followed as written and a pipe allowed (never a device).
void OpenChosenChannel(int number, std::string_view name);

/// Opens `name` for input as OpenChannel does, when it is still the file
/// that a listing saw (else 53), and reads it no further than the size it
/// had then.
void OpenListedChannel(int number, std::string_view name, const FileIdentity& identity);

/// Opens `name` for Append as OpenChannel does, once no other process holds
/// its write lock, which the channel holds from then on until it is closed;
/// the append position is sought after. False, with nothing open, when
/// another held it for the whole wait.
bool OpenLockedChannel(int number, std::string_view name, const LockWait& wait);

/// Closes each listed channel that is open, from the last number to the first.
void CloseChannels(std::initializer_list<int> numbers);

/// Closes every open channel (end of the run, fatal failures).
void CloseAllChannels();

/// Writes what every open output channel still holds in its buffer, with no
/// other work; safe enough for a signal handler that ends the program.
void WriteChannelBuffersForExit();

/// True when the input channel has no data byte left; consumes nothing.
bool ChannelAtEnd(int number);

/// The next field by the field-input rules.
std::string ReadField(int number);

/// The next line by the line-input rules.
std::string ReadLine(int number);

/// Reads the next line of input channel `from` by the line-input rules and
/// prints it on `to` behind the tab stop TAB(`tab`), as a ReadLine(from)
/// followed by TabTo(to, tab) and PrintText would, without a text between.
void CopyLine(int from, int to, int tab);

/// Shows the data that input channel `number` has not delivered yet (its
/// bytes before the first Ctrl-Z) to `look`, block by block, consuming none;
/// `look` returns false to stop. A regular file is read again at its offsets,
/// a block at a time; any other input can be read only once, so of it only as
/// much as the read buffer holds is shown. True when the data were shown to
/// their end.
bool LookAtData(int number, const std::function<bool(std::string_view)>& look);

/// Consumes `prefix` (no Ctrl-Z in it) when the input channel's next data
/// bytes are exactly it; true then.
bool SkipDataPrefix(int number, std::string_view prefix);

/// Writes the bytes of `text`, counting the column.
void PrintText(int number, std::string_view text);

/// The TAB rule: pads to column n (1-based), ending the line first when past it.
void TabTo(int number, int n);

/// Writes CR LF; the column becomes 0.
void EndLine(int number);

}  // namespace qp
