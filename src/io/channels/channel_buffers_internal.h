// The channel records and their buffers: output stored with the fences that
// an exit flush needs, the blocks that reach the file, and the table of
// channels. Internal to the channel layer.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"

namespace qp::channel_internal {

inline constexpr int kFirstNumber = 1;
inline constexpr int kLastNumber = 255;
inline constexpr std::size_t kBufferSize = 512;
// Input may read ahead further than output may hold back: only the points at
// which written data reach the file are fixed. An article of up to this size
// is read whole by its first read.
inline constexpr std::size_t kReadBufferSize = 65536;
// A file written aside is the run's alone until it is put in place: no one
// sees its bytes before, so they may wait in a large buffer, written in
// large blocks; copied lines fill it before its blocks are written at once.
inline constexpr std::size_t kHeldCapacity = 131072;
inline constexpr std::size_t kHeldBlock = 32768;
// A file written aside is sent on its way to the disk each time this much
// more of it is written, so that the sync before its rename waits for the
// last part only.
inline constexpr long kWritebackChunk = 1 << 20;
// Files written aside at once; the run writes three.
inline constexpr int kHeldLimit = 8;
// Append looks for a Ctrl-Z only in the file's last 128 bytes.
inline constexpr long kAppendTail = 128;
// A tail of NULs that a power cut left is read back this much at a time.
inline constexpr long kNulTailBlock = 65536;

inline constexpr unsigned char kCtrlZ = 26;
inline constexpr unsigned char kCR = 13;
inline constexpr unsigned char kLF = 10;
inline constexpr unsigned char kTab = 9;
inline constexpr unsigned char kBlank = 32;
inline constexpr unsigned char kQuote = 34;
inline constexpr unsigned char kComma = 44;
inline constexpr int kNoByte = -1;

// An input file's line end, told by its first: a LF met before any CR makes
// it a Linux text, in which a LF ends a line and an unquoted field as CR LF
// does. Until a line end is met, and in a file without one, the DOS rules hold.
enum class LineEnds : std::uint8_t { Undecided, Dos, Linux };

struct HeldWriter;

struct TextChannel {
  bool IsOpen = false;
  ChannelMode Mode = ChannelMode::Input;
  int Fd = -1;
  std::uint8_t Column = 0;
  bool EndOfData = false;
  LineEnds Ends = LineEnds::Undecided;
  std::uint64_t Device = 0;
  // The open file itself stands for the name in the "already open" checks:
  // two spellings of one file are one file.
  std::uint64_t Inode = 0;
  // Output: Count bytes waiting, written when Block of them wait and never
  // more than Capacity. Input: bytes Position..Count-1 not yet read.
  unsigned char* Buffer = nullptr;
  std::size_t Capacity = kReadBufferSize;
  std::size_t Block = kBufferSize;
  // Output to a file written aside, kept open between its opens.
  bool Held = false;
  // A held file's writer, whose thread writes the buffers handed to it, and
  // until it has one, the second buffer it would fill meanwhile.
  HeldWriter* Writer = nullptr;
  unsigned char* Spare = nullptr;
  // A held file whose file system sets room aside for its blocks before
  // they are handed over, and how far the room set aside reaches.
  bool Reserves = false;
  long ReservedTo = 0;
  // The channel's own buffer of kReadBufferSize bytes, made at its first
  // open: the table of 255 channels then costs no memory for those unused,
  // nor an output channel more than the pages it writes.
  std::unique_ptr<unsigned char[]> Own;
  std::size_t Count = 0;
  std::size_t Position = 0;
  // Output: where Buffer[0] goes in the file. The exit flush compares it
  // with the file's own position to learn how much of the buffer a write
  // that a signal cut short had already written.
  long FileOffset = 0;
  // Output to a file written aside: where the bytes begin that have not
  // been sent on their way to the disk yet.
  long WritebackFrom = 0;
  // Input from a regular file: its size when opened, and how much has been
  // read of it.
  std::uint64_t OpenedSize = 0;
  std::uint64_t ReadSoFar = 0;
  bool SizeKnown = false;
  bool SizeLimited = false;  // never read past OpenedSize
  // A regular file with holes (less disk than size) is read by its data:
  // DataEnd is where the data being read end, and a hole found there is
  // stepped over.
  bool Sparse = false;
  std::uint64_t DataEnd = 0;
  std::string Name;  // as the caller wrote it, for the failure report
  // Input converted whole (UTF-16 decoded, text translated), which Buffer
  // then points into.
  std::string Converted;
};

/// Fixed storage, so that the exit path can write the buffers without
/// allocating.
extern std::array<TextChannel, kLastNumber + 1> g_channels;

/// The files written aside, each with its channel state and buffer; a number
/// opened on one points here until it is closed again.
struct HeldFile {
  TextChannel Channel;
  std::unique_ptr<unsigned char[]> Storage;
  // The second buffer of a file with a writer: one filled while one is written.
  std::unique_ptr<unsigned char[]> Spare;
  bool InUse = false;
};
extern std::array<HeldFile, kHeldLimit> g_held;

/// Per number, the held channel it is open on; nullptr: its own slot.
extern std::array<TextChannel*, kLastNumber + 1> g_attached;

inline bool InRange(int number) { return number >= kFirstNumber && number <= kLastNumber; }

inline TextChannel& ChannelFor(int number) {
  TextChannel* attached = g_attached[number];
  return attached != nullptr ? *attached : g_channels[number];
}

inline TextChannel& OpenChannelOrFail(int number) {
  if (!InRange(number) || !ChannelFor(number).IsOpen)
    RaiseFailure(FailureCode::BadFileNameOrNumber);
  return ChannelFor(number);
}

inline TextChannel& InputChannel(int number) {
  TextChannel& channel = OpenChannelOrFail(number);
  if (channel.Mode != ChannelMode::Input) RaiseFailure(FailureCode::InputPastEndOfFile);
  return channel;
}

inline TextChannel& OutputChannel(int number) {
  TextChannel& channel = OpenChannelOrFail(number);
  if (channel.Mode == ChannelMode::Input) RaiseFailure(FailureCode::BadFileMode);
  return channel;
}

void Release(TextChannel& channel);

/// Gives up the descriptor of a channel that failed on the way; its own
/// failure is the one that counts.
void Abandon(int fd);

/// Writes the `size` bytes of the channel's buffer from `from` on; `done`
/// tells how many reached the file. 0, or the host's error, negated.
int WriteFromBuffer(TextChannel& channel, std::size_t from, std::size_t size, std::size_t& done);

/// Writes the waiting bytes; the buffer is empty afterwards whatever happens.
/// 0, or the host's error, negated.
int WriteBuffer(TextChannel& channel);

/// The host errors of a copy that the kernel cannot make between two files.
inline bool CopyUnsupported(long rc) {
  return rc == -EXDEV || rc == -EINVAL || rc == -ENOSYS || rc == -EOPNOTSUPP;
}

/// Raises the write of the channel's that the host refused with `error`; a
/// full disk ends the channel, and its bytes are lost.
[[noreturn]] void RaiseWriteFailure(TextChannel& channel, int error);

/// Writes out the full buffer before the next byte is stored.
void FlushFullBuffer(TextChannel& channel);

/// Stores `size` bytes of the file `fd` from `offset` on: read into the
/// buffer when they fit there, else written behind what the buffer holds,
/// inside the kernel where it can, else through the buffer.
void CopyFromFile(TextChannel& channel, int fd, long offset, std::size_t size);

/// Stores `size` bytes of the file `fd` from `offset` on in both channels, as
/// CopyFromFile in each would, with each buffer full of them read once for
/// both where they do not fit the buffers: the first's buffer then takes them
/// and is written to both files.
void CopyFromFileToBoth(TextChannel& first, TextChannel& second, int fd, long offset,
                        std::size_t size);

/// The column after `size` bytes printed from `column` on: a CR goes back to
/// 0, bytes of 32 and above count, other control bytes do not; the 8-bit
/// count wraps after 255.
std::uint8_t ColumnAfter(std::uint8_t column, const unsigned char* bytes, std::size_t size);

/// Stores `size` bytes, counting the column as each goes in: a CR goes back
/// to 0, bytes of 32 and above count, other control bytes do not; the 8-bit
/// count wraps after 255. Each full buffer is written the moment the next byte
/// has to go in, as if the bytes went one at a time.
void StoreBytes(TextChannel& channel, const unsigned char* bytes, std::size_t size);

/// A copied line is held whole in the channel's larger buffer and its full
/// blocks written once it has been read, so that a failed read leaves no part
/// of it in the file. Each block that a later byte follows is written by
/// itself, as StoreBytes would have written it the moment that byte came.
void WriteHeldBlocks(TextChannel& channel);

/// True when a line copied into the channel should have its blocks written:
/// once a block waits, or in a file written aside once the buffer is nearly full.
inline bool CopiedBlocksDue(const TextChannel& channel) {
  return channel.Count > (channel.Held ? channel.Capacity - channel.Block : channel.Block);
}

/// How many bytes printing stores before it writes them: a block, or in a
/// file written aside, which no one sees before it is put in place, the
/// whole buffer, written at once.
inline std::size_t PrintLimit(const TextChannel& channel) {
  return channel.Held ? channel.Capacity : channel.Block;
}

/// Stores `size` blanks.
void StoreBlanks(TextChannel& channel, std::size_t size);

void StoreLineEnd(TextChannel& channel);

/// A Linux text is told by its first line end, which may lie in any block.
void NoteLineEnds(TextChannel& channel);

/// The column that TAB(n) aims at, counted from 0.
inline long TabTarget(int n) {
  long target = static_cast<long>(n) - 1;
  if (target < 0) target = 0;
  return target % 255;
}

}  // namespace qp::channel_internal
