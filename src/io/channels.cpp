#include "io/channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/channels_internal.h"
#include "io/descriptors.h"
#include "io/failure.h"
#include "io/host.h"
#include "io/names.h"

namespace qp {
namespace {

constexpr int kFirstNumber = 1;
constexpr int kLastNumber = 255;
constexpr std::size_t kBufferSize = 512;
// Input may read ahead further than output may hold back: only the points at
// which written data reach the file are fixed. An article is read whole by
// its first read.
constexpr std::size_t kReadBufferSize = 16384;
// A file written aside is the run's alone until it is put in place: no one
// sees its bytes before, so they may wait in a large buffer, written in
// large blocks.
constexpr std::size_t kHeldCapacity = 65536;
constexpr std::size_t kHeldBlock = 32768;
// Files written aside at once; the run writes three.
constexpr int kHeldLimit = 8;
// An article up to this size is kept whole after its first copy, for the
// writers that copy it next.
constexpr std::uint64_t kWholeLimit = 1 << 20;
// Append looks for a Ctrl-Z only in the file's last 128 bytes.
constexpr long kAppendTail = 128;
// How often a lock that another holds is asked for again.
constexpr int kLockRetryMilliseconds = 200;

constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;
constexpr unsigned char kTab = 9;
constexpr unsigned char kBlank = 32;
constexpr unsigned char kQuote = 34;
constexpr unsigned char kComma = 44;
constexpr int kNoByte = -1;

// What the line rules must look at, byte by byte: kLineEnd for CR, LF, NUL
// and Ctrl-Z; otherwise how far the byte moves the column (1 from blank on,
// 0 for the other control bytes).
constexpr unsigned char kLineEnd = 2;
constexpr std::array<unsigned char, 256> kLineClass = [] {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = byte >= kBlank ? 1 : 0;
  table[kCR] = table[kLF] = table[0] = table[kCtrlZ] = kLineEnd;
  return table;
}();

// The bytes below 32 (control bytes) of the eight in `word`, as their top
// bits. A borrow may flag a byte of higher order than a control byte, never
// one of lower: the lowest-order flag is exact.
constexpr std::uint64_t ControlBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  return (word - kOnes * kBlank) & ~word & (kOnes * 0x80);
}

// An input file's line end, told by its first: a LF met before any CR makes
// it a Linux text, in which a LF ends a line and an unquoted field as CR LF
// does. Until a line end is met, and in a file without one, the DOS rules hold.
enum class LineEnds : std::uint8_t { Undecided, Dos, Linux };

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
  unsigned char* Buffer = Own;
  std::size_t Capacity = kReadBufferSize;
  std::size_t Block = kBufferSize;
  // Output to a file written aside, kept open between its opens.
  bool Held = false;
  // Input read into the article kept whole: the buffer grows, block by block.
  bool Whole = false;
  unsigned char Own[kReadBufferSize];
  std::size_t Count = 0;
  std::size_t Position = 0;
  // Output: where Buffer[0] goes in the file. The exit flush compares it
  // with the file's own position to learn how much of the buffer a write
  // that a signal cut short had already written.
  long FileOffset = 0;
  // Input from a regular file: its size when opened, and how much has been
  // read of it.
  std::uint64_t OpenedSize = 0;
  std::uint64_t ReadSoFar = 0;
  bool SizeKnown = false;
  bool SizeLimited = false;  // never read past OpenedSize
  std::string Name;          // as the caller wrote it, for the failure report
};

// Fixed storage, so that the exit path can write the buffers without
// allocating.
std::array<TextChannel, kLastNumber + 1> g_channels;

// The files written aside, each with its channel state and buffer; a number
// opened on one points here until it is closed again.
struct HeldFile {
  TextChannel Channel;
  std::unique_ptr<unsigned char[]> Storage;
  bool InUse = false;
};
std::array<HeldFile, kHeldLimit> g_held;
// Per number, the held channel it is open on; nullptr: its own slot.
constinit std::array<TextChannel*, kLastNumber + 1> g_attached{};

// The article kept whole: the bytes of the last listed article read, while
// they are all of it (up to a Ctrl-Z or the size the listing saw).
struct WholeArticle {
  std::vector<unsigned char> Bytes;
  FileIdentity Identity;
  std::size_t Count = 0;
  bool Valid = false;
};
WholeArticle g_whole;

bool InRange(int number) { return number >= kFirstNumber && number <= kLastNumber; }

TextChannel& ChannelFor(int number) {
  TextChannel* attached = g_attached[number];
  return attached != nullptr ? *attached : g_channels[number];
}

TextChannel& OpenChannelOrFail(int number) {
  if (!InRange(number) || !ChannelFor(number).IsOpen) RaiseFailure(52);
  return ChannelFor(number);
}

TextChannel& InputChannel(int number) {
  TextChannel& channel = OpenChannelOrFail(number);
  if (channel.Mode != ChannelMode::Input) RaiseFailure(62);
  return channel;
}

TextChannel& OutputChannel(int number) {
  TextChannel& channel = OpenChannelOrFail(number);
  if (channel.Mode == ChannelMode::Input) RaiseFailure(54);
  return channel;
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// A read or write that the host refuses or that the disk fails underneath.
int TransferFailure(int error) {
  switch (error) {
    case EIO:
      return 57;
    case EROFS:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return 70;
    default:
      return 75;
  }
}

// The code of a host error met while opening a file in `mode`.
int OpenFailure(int error, ChannelMode mode) {
  const bool input = mode == ChannelMode::Input;
  switch (error) {
    case ENOENT:
      return input ? 53 : 76;
    case ENOTDIR:
      return 76;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 75;
    case EROFS:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return 70;
    case ELOOP:
    case EEXIST:
      // To write: a link that may not be followed, or a file made in our place.
      return input ? 53 : 70;
    case ENXIO:
      // A pipe without a reader, a socket: nothing a file is written to.
      return input ? 53 : 75;
    case EMFILE:
    case ENFILE:
      return 67;
    case ENOSPC:
    case EDQUOT:
      // No room for one more file.
      return input ? 53 : 67;
    case EIO:
      return 57;
    default:
      return input ? 53 : mode == ChannelMode::Output ? 67 : 75;
  }
}

void Release(TextChannel& channel) {
  channel.IsOpen = false;
  channel.Fd = -1;
  channel.Count = 0;
  channel.Position = 0;
  channel.Whole = false;
  if (!channel.Held) channel.Buffer = channel.Own;
}

// Gives up the descriptor of a channel that failed on the way; its own
// failure is the one that counts.
void Abandon(int fd) { CurrentHost().Close(fd); }

// Writes the `size` bytes of the channel's buffer from `from` on; `done`
// tells how many reached the file. 0, or the failure code with the host's
// error in `error`.
int WriteFromBuffer(TextChannel& channel, std::size_t from, std::size_t size, std::size_t& done,
                    int& error) {
  Host& host = CurrentHost();
  done = 0;
  error = 0;
  // An exit flush that came in between has written the rest: it empties the buffer.
  while (done < size && channel.Count != 0) {
    const long written = host.Write(channel.Fd, channel.Buffer + from + done, size - done);
    if (written == 0) {
      error = ENOSPC;
      return 61;
    }
    if (written < 0) {
      error = static_cast<int>(-written);
      return IsDiskFull(error) ? 61 : TransferFailure(error);
    }
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// Writes the waiting bytes; the buffer is empty afterwards whatever happens.
int WriteBuffer(TextChannel& channel, int& error) {
  std::size_t done = 0;
  const int code = WriteFromBuffer(channel, 0, channel.Count, done, error);
  channel.Count = 0;
  // The exit flush must see the buffer empty before it sees the offset move.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  channel.FileOffset += static_cast<long>(done);
  return code;
}

// An article read whole is kept for the next open of the same file.
void KeepWholeArticle(const TextChannel& channel) {
  g_whole.Count = channel.Count;
  // All of it was read, or all up to a Ctrl-Z, which ends what any reader sees.
  g_whole.Valid = channel.ReadSoFar >= channel.OpenedSize || channel.EndOfData;
}

void CloseOne(int number) {
  TextChannel& channel = ChannelFor(number);
  if (channel.Held) {
    // Kept open, its bytes kept waiting, until it is put in place or given up.
    channel.IsOpen = false;
    g_attached[number] = nullptr;
    return;
  }
  if (channel.Whole) KeepWholeArticle(channel);
  int code = 0;
  int error = 0;
  if (channel.Mode != ChannelMode::Input) code = WriteBuffer(channel, error);
  // An article copied from the one kept whole has no descriptor of its own.
  const int closed = channel.Fd >= 0 ? CurrentHost().Close(channel.Fd) : 0;
  const std::string name = std::move(channel.Name);
  Release(channel);
  if (code == 0 && closed < 0) {
    error = -closed;
    code = IsDiskFull(error) ? 61 : TransferFailure(error);
  }
  if (code != 0) RaiseFileFailure(code, name, error);
}

// Writes out the full buffer before the next byte is stored.
void FlushFullBuffer(TextChannel& channel) {
  int error = 0;
  const int code = WriteBuffer(channel, error);
  if (code == 61) {
    // A full disk ends the channel; its bytes are lost.
    Abandon(channel.Fd);
    Release(channel);
  }
  if (code != 0) RaiseFileFailure(code, channel.Name, error);
}

// Stores `size` bytes, counting the column as each goes in: a CR goes back
// to 0, bytes of 32 and above count, other control bytes do not; the 8-bit
// count wraps after 255. Each full buffer is written the moment the next byte
// has to go in, as if the bytes went one at a time.
void StoreBytes(TextChannel& channel, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    if (channel.Count == channel.Block) FlushFullBuffer(channel);
    const std::size_t room = std::min(size, channel.Block - channel.Count);
    unsigned char* to = channel.Buffer + channel.Count;
    unsigned column = channel.Column;
    for (std::size_t i = 0; i < room; ++i) {
      const unsigned char byte = bytes[i];
      to[i] = byte;
      column = byte == kCR ? 0 : column + (byte >= kBlank ? 1 : 0);
    }
    channel.Column = static_cast<std::uint8_t>(column);
    // The exit flush may come at any moment: the bytes are in before the count says so.
    std::atomic_signal_fence(std::memory_order_release);
    channel.Count += room;
    bytes += room;
    size -= room;
  }
}

// A copied line is held whole in the channel's larger buffer and its full
// blocks written once it has been read, so that a failed read leaves no part
// of it in the file. Each block that a later byte follows is written by
// itself, as StoreBytes would have written it the moment that byte came.
void WriteHeldBlocks(TextChannel& channel) {
  std::size_t done = 0;
  int code = 0;
  int error = 0;
  while (code == 0 && channel.Count - done > channel.Block) {
    std::size_t block = 0;
    code = WriteFromBuffer(channel, done, channel.Block, block, error);
    done += block;
  }
  if (done == 0 && code == 0) return;
  const std::size_t rest = code == 0 ? channel.Count - done : 0;
  // The exit flush sees either no bytes or the rest at its new place.
  channel.Count = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (rest > 0) std::memmove(channel.Buffer, channel.Buffer + done, rest);
  channel.FileOffset += static_cast<long>(done);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  channel.Count = rest;
  if (code == 61) {
    // A full disk ends the channel; its bytes are lost.
    Abandon(channel.Fd);
    Release(channel);
  }
  if (code != 0) RaiseFileFailure(code, channel.Name, error);
}

// Stores `size` blanks.
void StoreBlanks(TextChannel& channel, std::size_t size) {
  while (size > 0) {
    if (channel.Count == channel.Block) FlushFullBuffer(channel);
    const std::size_t room = std::min(size, channel.Block - channel.Count);
    std::memset(channel.Buffer + channel.Count, kBlank, room);
    std::atomic_signal_fence(std::memory_order_release);
    channel.Count += room;
    channel.Column = static_cast<std::uint8_t>(channel.Column + room);
    size -= room;
  }
}

void StoreLineEnd(TextChannel& channel) {
  if (channel.Count + 2 <= channel.Block) {
    channel.Buffer[channel.Count] = kCR;
    channel.Buffer[channel.Count + 1] = kLF;
    std::atomic_signal_fence(std::memory_order_release);
    channel.Count += 2;
    channel.Column = 0;
    return;
  }
  static constexpr unsigned char kLineEnd[] = {kCR, kLF};
  StoreBytes(channel, kLineEnd, sizeof kLineEnd);
}

// A Linux text is told by its first line end, which may lie in any block.
void NoteLineEnds(TextChannel& channel) {
  for (std::size_t i = 0; i < channel.Count; ++i) {
    const unsigned char byte = channel.Buffer[i];
    if (byte == kCtrlZ) return;
    if (byte == kCR || byte == kLF) {
      channel.Ends = byte == kLF ? LineEnds::Linux : LineEnds::Dos;
      return;
    }
  }
}

// Reads the next block; false at the end of the file.
bool FillBuffer(TextChannel& channel) {
  // A read that came short at the size the file had when opened has met the
  // end: no further read is spent to hear so.
  const bool at_end = (channel.SizeKnown || channel.SizeLimited) &&
                      channel.ReadSoFar >= channel.OpenedSize &&
                      (channel.SizeLimited || channel.Count < kReadBufferSize);
  std::size_t wanted = kReadBufferSize;
  if (channel.SizeLimited && channel.OpenedSize - channel.ReadSoFar < wanted) {
    wanted = static_cast<std::size_t>(channel.OpenedSize - channel.ReadSoFar);
  }
  // The article kept whole takes each block behind the ones before.
  unsigned char* into = channel.Whole ? channel.Buffer + channel.Count : channel.Buffer;
  const long got = at_end ? 0 : CurrentHost().Read(channel.Fd, into, wanted);
  if (got < 0) {
    RaiseFileFailure(TransferFailure(static_cast<int>(-got)), channel.Name, static_cast<int>(-got));
  }
  if (channel.Whole) {
    channel.Count += static_cast<std::size_t>(got);
  } else {
    channel.Position = 0;
    channel.Count = static_cast<std::size_t>(got);
  }
  channel.ReadSoFar += static_cast<std::uint64_t>(got);
  if (got == 0) {
    channel.EndOfData = true;
    return false;
  }
  if (channel.Ends == LineEnds::Undecided) NoteLineEnds(channel);
  return true;
}

// The next data byte without consuming it, or kNoByte at the end of data.
int PeekByte(TextChannel& channel) {
  if (channel.EndOfData) return kNoByte;
  if (channel.Position == channel.Count && !FillBuffer(channel)) return kNoByte;
  const unsigned char byte = channel.Buffer[channel.Position];
  if (byte == kCtrlZ) {
    channel.EndOfData = true;
    return kNoByte;
  }
  return byte;
}

void SkipByte(TextChannel& channel) { ++channel.Position; }

bool IsLinuxText(const TextChannel& channel) { return channel.Ends == LineEnds::Linux; }

// Consumes a LF that follows a consumed CR.
void SkipLineFeed(TextChannel& channel) {
  if (PeekByte(channel) == kLF) SkipByte(channel);
}

std::string QuotedValue(TextChannel& channel) {
  std::string value;
  SkipByte(channel);  // the opening quote
  for (int byte = PeekByte(channel); byte != kNoByte; byte = PeekByte(channel)) {
    SkipByte(channel);
    if (byte == kQuote) break;
    if (byte != 0) value.push_back(static_cast<char>(byte));
  }
  while (PeekByte(channel) == kBlank) SkipByte(channel);
  const int next = PeekByte(channel);
  if (next == kComma) {
    SkipByte(channel);
  } else if (next == kCR) {
    SkipByte(channel);
    SkipLineFeed(channel);
  } else if (next == kLF && IsLinuxText(channel)) {
    SkipByte(channel);
  }
  return value;
}

std::string UnquotedValue(TextChannel& channel) {
  std::string collected;
  bool after_line_feed = false;
  for (int byte = PeekByte(channel); byte != kNoByte; byte = PeekByte(channel)) {
    SkipByte(channel);
    if (byte == kComma) break;
    if (byte == kCR) {
      if (after_line_feed) {
        // A bare LF line end runs on into the next line.
        after_line_feed = false;
        continue;
      }
      SkipLineFeed(channel);
      break;
    }
    if (byte == kLF) {
      if (IsLinuxText(channel)) break;
      after_line_feed = true;
      continue;
    }
    after_line_feed = false;
    if (byte != 0) collected.push_back(static_cast<char>(byte));
  }

  std::size_t start = 0;
  while (start < collected.size() && (collected[start] == ' ' || collected[start] == kTab)) ++start;
  if (start < collected.size() && collected[start] == '"') {
    const std::size_t close = collected.find('"', start + 1);
    const std::size_t end = close == std::string::npos ? collected.size() : close;
    return collected.substr(start + 1, end - start - 1);
  }
  std::size_t end = collected.size();
  while (end > start && collected[end - 1] == ' ') --end;
  return collected.substr(start, end - start);
}

// Where line input puts the bytes of a line: a text.
struct TextSink {
  std::string& Line;

  // Takes the bytes up to the first that the line rules look at.
  std::size_t Take(const unsigned char* bytes, std::size_t size) {
    std::size_t run = 0;
    while (run < size && kLineClass[bytes[run]] != kLineEnd) ++run;
    Line.append(reinterpret_cast<const char*>(bytes), run);
    return run;
  }
  void Keep(unsigned char byte) { Line.push_back(static_cast<char>(byte)); }
};

// A text read whole keeps no more than half its length again as spare room,
// which doubling growth may have left.
std::string Trimmed(std::string&& text) {
  if (text.capacity() - text.size() > text.size() / 2) text.shrink_to_fit();
  return std::move(text);
}

// The column that TAB(n) aims at, counted from 0.
long TabTarget(int n) {
  long target = static_cast<long>(n) - 1;
  if (target < 0) target = 0;
  return target % 255;
}

// Where a copied line goes: straight into an output channel's buffer, each
// byte looked at once for the line rules and for the column. A line longer
// than the buffer has its blocks written as the buffer fills.
struct ChannelSink {
  TextChannel& Output;

  std::size_t Take(const unsigned char* bytes, std::size_t size) {
    if (Output.Count == Output.Capacity) {
      if (kLineClass[bytes[0]] == kLineEnd) return 0;
      WriteHeldBlocks(Output);
    }
    const std::size_t limit = std::min(size, Output.Capacity - Output.Count);
    unsigned char* to = Output.Buffer + Output.Count;
    unsigned counted = 0;
    std::size_t run = 0;
    for (;;) {
      if (run + 8 <= limit) {
        // Eight bytes at a time: up to the first control byte each counts
        // one column and none ends the line.
        std::uint64_t word;
        std::memcpy(&word, bytes + run, 8);
        const std::uint64_t flags = ControlBytes(word);
        std::memcpy(to + run, &word, 8);
        if (flags == 0) {
          run += 8;
          counted += 8;
          continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
          const std::size_t first = static_cast<std::size_t>(std::countr_zero(flags)) / 8;
          run += first;
          counted += static_cast<unsigned>(first);
          if (kLineClass[bytes[run]] == kLineEnd) break;
          ++run;  // a control byte, copied, counts no column
          continue;
        }
      }
      if (run == limit) break;
      const unsigned char byte = bytes[run];
      const unsigned char kind = kLineClass[byte];
      if (kind == kLineEnd) break;
      to[run] = byte;
      counted += kind;
      ++run;
    }
    Output.Count += run;
    Output.Column = static_cast<std::uint8_t>(Output.Column + counted);
    return run;
  }
  void Keep(unsigned char byte) {
    if (Output.Count == Output.Capacity) WriteHeldBlocks(Output);
    Output.Buffer[Output.Count++] = byte;
    if (byte == kCR) {
      Output.Column = 0;
    } else if (byte >= kBlank) {
      ++Output.Column;
    }
  }
};

// Line input from `input` into `sink`: every byte up to the line end, which
// is consumed. The caller has made sure that a data byte is left.
template <typename Sink>
void ScanLine(TextChannel& input, Sink& sink) {
  bool after_line_feed = false;
  for (;;) {
    if (input.EndOfData) return;
    if (input.Position == input.Count && !FillBuffer(input)) return;
    const std::size_t taken =
        sink.Take(input.Buffer + input.Position, input.Count - input.Position);
    if (taken > 0) {
      input.Position += taken;
      after_line_feed = false;
      continue;
    }
    const unsigned char byte = input.Buffer[input.Position];
    if (byte == kCtrlZ) {
      input.EndOfData = true;
      return;
    }
    SkipByte(input);
    if (byte == kCR) {
      // A CR right behind a kept LF is kept too and does not end the line.
      if (!after_line_feed) {
        SkipLineFeed(input);
        return;
      }
      sink.Keep(byte);
      after_line_feed = false;
    } else if (byte == kLF) {
      // Asked here: the first line end may lie in a block read meanwhile.
      if (IsLinuxText(input)) return;
      sink.Keep(byte);
      after_line_feed = true;
    } else {
      // NULs are dropped, a whole run of them at once: a sparse file may
      // hold gigabytes of them.
      while (input.Position < input.Count && input.Buffer[input.Position] == 0) ++input.Position;
      after_line_feed = false;
    }
  }
}

}  // namespace

bool FileIsOpenOnChannel(std::uint64_t device, std::uint64_t inode) {
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    const TextChannel& channel = ChannelFor(number);
    if (channel.IsOpen && channel.Device == device && channel.Inode == inode) return true;
  }
  return false;
}

namespace {

// The access an open in `mode` asks for.
int AccessFor(ChannelMode mode) {
  if (mode == ChannelMode::Output) return O_WRONLY;
  return mode == ChannelMode::Append ? O_RDWR : O_RDONLY;
}

// Opens what `hostPath` names, walked part by part from the working directory.
int OpenHostPath(const std::string& hostPath, ChannelMode mode, const OpenRules& rules,
                 OpenedFile& opened) {
  PlacedName placed;
  if (const int rc = PlaceHostPath(hostPath, placed); rc < 0) return rc;
  return OpenPlacedFile(placed, AccessFor(mode), rules, opened);
}

// A file to write that is there already: the checks on what it is come
// before what its open reported.
[[noreturn]] void RaiseExistingFileFailure(std::string_view name, const OpenedFile& opened,
                                           int error, ChannelMode mode) {
  if (opened.Found) {
    if (FileIsOpenOnChannel(opened.Info.Device, opened.Info.Inode)) RaiseFileFailure(55, name, 0);
    if (opened.Info.IsDirectory || (opened.Info.IsRegular && !opened.Info.OwnerWritable)) {
      RaiseFileFailure(75, name, opened.Info.IsDirectory ? EISDIR : error);
    }
  }
  if (error == ELOOP) RaiseFileFailure(70, name, EACCES);
  // A pipe, device or socket: what is refused is that it is no file.
  RaiseFileFailure(OpenFailure(error, mode), name, error == ENXIO ? NotARegularFile : error);
}

// Opens the file that `name` names. The spelling of the name rules comes
// first, which is what the look-ups find first whenever it exists, so that
// only a name in another letter case, or a new file, costs a look-up.
OpenedFile OpenNamedFile(std::string_view name, ChannelMode mode, const OpenRules& rules) {
  OpenedFile opened;
  if (mode == ChannelMode::Input) {
    const std::string spelled = SpelledFileName(name);
    int rc = -ENOENT;
    if (!spelled.empty()) {
      // A file that was found in another letter case is opened again there.
      const std::string remembered = RememberedHostPath(spelled);
      if (!remembered.empty() && OpenHostPath(remembered, mode, rules, opened) == 0) return opened;
      rc = OpenHostPath(spelled, mode, rules, opened);
      if (rc == 0) return opened;
    }
    if (rc == -ENOENT || rc == -ENOTDIR) {
      const ResolvedName found = ResolveFileName(name);
      if (!found.DirectoryFound) RaiseFileFailure(76, name, ENOENT);
      if (found.HostPath != spelled) {
        rc = OpenHostPath(found.HostPath, mode, rules, opened);
        if (rc == 0) {
          RememberHostPath(spelled, found);
          return opened;
        }
      }
    }
    RaiseFileFailure(OpenFailure(-rc, mode), name, rc == -ENXIO ? NotARegularFile : -rc);
  }

  // A file to write must be looked up first, lest a new one be made beside
  // one in another letter case.
  const ResolvedName resolved = ResolveFileName(name);
  if (!resolved.DirectoryFound) RaiseFileFailure(76, name, ENOENT);
  PlacedName placed;
  if (const int rc = PlaceHostPath(resolved.HostPath, placed); rc < 0) {
    RaiseFileFailure(rc == -ELOOP ? 70 : OpenFailure(-rc, mode), name, rc == -ELOOP ? EACCES : -rc);
  }
  int rc = OpenPlacedFile(placed, AccessFor(mode), rules, opened);
  if (rc == -ENOENT && !opened.Found) {
    rc = CreatePlacedFile(placed, AccessFor(mode), opened);
    // Made by another in the moment between: taken as it is, checked as any.
    if (rc == -EEXIST) rc = OpenPlacedFile(placed, AccessFor(mode), rules, opened);
  }
  if (rc < 0) RaiseExistingFileFailure(name, opened, -rc, mode);
  // Another user's file in a directory that others may write to was put
  // there for the run to write through.
  Host& host = CurrentHost();
  if (opened.Info.Owner != host.EffectiveUser() && opened.Info.Owner != opened.DirectoryOwner) {
    Abandon(opened.Fd);
    RaiseFileFailure(70, name, EACCES);
  }
  return opened;
}

// Where output to an Append file goes: over the first Ctrl-Z of the file's
// last 128 bytes, else at its end, given in `position`. 0, or the failure
// code with the host's error in `error`.
int SeekAppendPosition(int fd, long size, long& position, int& error) {
  Host& host = CurrentHost();
  const long tail = size < kAppendTail ? size : kAppendTail;
  unsigned char bytes[kAppendTail];
  long got = 0;
  error = 0;
  while (got < tail) {
    const long n =
        host.ReadAt(fd, bytes + got, static_cast<std::size_t>(tail - got), size - tail + got);
    if (n < 0) {
      error = static_cast<int>(-n);
      return TransferFailure(error);
    }
    if (n == 0) break;
    got += n;
  }
  const void* ctrl_z = std::memchr(bytes, kCtrlZ, static_cast<std::size_t>(got));
  position =
      ctrl_z == nullptr ? size : size - tail + (static_cast<const unsigned char*>(ctrl_z) - bytes);
  const long moved = host.Seek(fd, position, SEEK_SET);
  if (moved < 0) error = static_cast<int>(-moved);
  return moved < 0 ? TransferFailure(error) : 0;
}

// A lock that another process held for the whole of the wait.
struct LockTimedOut {};

// Takes the write lock of `fd`, waiting for it as `wait` says; false when
// the wait ran out. A file system without locks leaves the run unlocked, as
// it was before there were any.
bool TakeWriteLock(int fd, const LockWait& wait) {
  Host& host = CurrentHost();
  if (host.TryLockForWriting(fd) != -EAGAIN) return true;
  if (wait.OnWait != nullptr) wait.OnWait();
  const std::int64_t deadline = host.Now() + wait.Seconds;
  while (host.Now() < deadline) {
    host.Pause(kLockRetryMilliseconds);
    if (host.TryLockForWriting(fd) != -EAGAIN) return true;
  }
  return false;
}

// Makes `opened`, just opened in `mode` on `name`, channel `number`'s file
// once it passes the checks on what it is; it is given up when it does not.
// With `lock`, the write lock is taken before the append position is sought.
void TakeOpenFile(int number, const OpenedFile& opened, ChannelMode mode, std::string_view name,
                  const LockWait* lock = nullptr, const FileIdentity* identity = nullptr) {
  Host& host = CurrentHost();
  const int fd = opened.Fd;
  const HostFileInfo& info = opened.Info;
  if (mode != ChannelMode::Input && FileIsOpenOnChannel(info.Device, info.Inode)) {
    Abandon(fd);
    RaiseFileFailure(55, name, 0);
  }
  // A clear owner-write bit makes a file read-only for everyone, root too.
  // Only a regular file is written: a pipe, socket or device could hold the
  // run for ever, or take its bytes elsewhere.
  if (info.IsDirectory ||
      (mode != ChannelMode::Input && (!info.IsRegular || !info.OwnerWritable))) {
    Abandon(fd);
    RaiseFileFailure(75, name,
                     info.IsDirectory  ? EISDIR
                     : !info.IsRegular ? NotARegularFile
                                       : EACCES);
  }
  if (identity != nullptr && (info.Device != identity->Device || info.Inode != identity->Inode)) {
    // Not the file that the listing saw: another has been put in its place.
    Abandon(fd);
    RaiseFileFailure(53, name, ENOENT);
  }
  if (lock != nullptr && !TakeWriteLock(fd, *lock)) {
    Abandon(fd);
    throw LockTimedOut{};
  }

  if (mode == ChannelMode::Output && info.IsRegular) {
    if (const int rc = host.Truncate(fd, 0); rc < 0) {
      Abandon(fd);
      RaiseFileFailure(OpenFailure(-rc, mode), name, -rc);
    }
  }
  // An empty file is written from 0, where the open left the position. A
  // lock waited for may have let another run write meanwhile.
  long size = static_cast<long>(info.Size);
  HostFileInfo now;
  if (lock != nullptr && host.StatOpen(fd, now) == 0) size = static_cast<long>(now.Size);
  long offset = 0;
  if (mode == ChannelMode::Append && info.IsRegular && size > 0) {
    int error = 0;
    if (const int code = SeekAppendPosition(fd, size, offset, error); code != 0) {
      Abandon(fd);
      RaiseFileFailure(code, name, error);
    }
  }

  g_attached[number] = nullptr;
  TextChannel& channel = g_channels[number];
  channel.Buffer = channel.Own;
  channel.Whole = false;
  if (identity != nullptr && identity->Size <= kWholeLimit) {
    // Read into the article kept whole, room made for all of it at once.
    g_whole.Valid = false;
    g_whole.Identity = *identity;
    const std::size_t room = static_cast<std::size_t>(std::max<std::uint64_t>(identity->Size, 1));
    if (g_whole.Bytes.size() < room) g_whole.Bytes.resize(room);
    channel.Buffer = g_whole.Bytes.data();
    channel.Whole = true;
  }
  channel.IsOpen = true;
  channel.Mode = mode;
  channel.Fd = fd;
  channel.Column = 0;
  channel.EndOfData = false;
  channel.Ends = LineEnds::Undecided;
  channel.Device = info.Device;
  channel.Inode = info.Inode;
  channel.Count = 0;
  channel.Position = 0;
  channel.FileOffset = offset;
  channel.OpenedSize = identity != nullptr ? std::min(identity->Size, info.Size) : info.Size;
  channel.ReadSoFar = 0;
  // Files of the kernel's own tell a size of 0 whatever they hold; a file
  // that a listing saw is read no further than the size it had then.
  channel.SizeKnown = mode == ChannelMode::Input && info.IsRegular && info.Size > 0;
  channel.SizeLimited = identity != nullptr;
  channel.Name = name;
}

// The checks that come before anything is opened.
void CheckChannelFree(int number, std::string_view name, ChannelMode mode) {
  // The name rules come first.
  SpelledFileName(name);
  if (!InRange(number)) RaiseFailure(52);
  if (mode != ChannelMode::Input && mode != ChannelMode::Output && mode != ChannelMode::Append) {
    RaiseFailure(54);
  }
  if (ChannelFor(number).IsOpen) RaiseFailure(55);
}

}  // namespace

void OpenChannel(int number, std::string_view name, ChannelMode mode) {
  CheckChannelFree(number, name, mode);
  TakeOpenFile(number, OpenNamedFile(name, mode, OpenRules{}), mode, name);
}

void OpenChosenChannel(int number, std::string_view name) {
  CheckChannelFree(number, name, ChannelMode::Input);
  OpenRules rules;
  rules.FollowAnyLink = true;
  rules.AllowPipe = true;
  TakeOpenFile(number, OpenNamedFile(name, ChannelMode::Input, rules), ChannelMode::Input, name);
}

void OpenListedChannel(int number, std::string_view name, const FileIdentity& identity) {
  CheckChannelFree(number, name, ChannelMode::Input);
  if (g_whole.Valid && g_whole.Identity.Device == identity.Device &&
      g_whole.Identity.Inode == identity.Inode && g_whole.Identity.Size == identity.Size &&
      g_whole.Identity.ChangeTimeNs == identity.ChangeTimeNs) {
    // The article a writer before has read whole: its bytes, with no open.
    g_attached[number] = nullptr;
    TextChannel& channel = g_channels[number];
    channel.IsOpen = true;
    channel.Mode = ChannelMode::Input;
    channel.Fd = -1;
    channel.Column = 0;
    channel.EndOfData = false;
    channel.Ends = LineEnds::Undecided;
    channel.Device = identity.Device;
    channel.Inode = identity.Inode;
    channel.Buffer = g_whole.Bytes.data();
    channel.Whole = false;
    channel.Count = g_whole.Count;
    channel.Position = 0;
    channel.OpenedSize = g_whole.Count;
    channel.ReadSoFar = g_whole.Count;
    channel.SizeKnown = true;
    channel.SizeLimited = true;
    channel.Name = name;
    NoteLineEnds(channel);
    return;
  }
  TakeOpenFile(number, OpenNamedFile(name, ChannelMode::Input, OpenRules{}), ChannelMode::Input,
               name, nullptr, &identity);
}

bool OpenLockedChannel(int number, std::string_view name, const LockWait& wait) {
  CheckChannelFree(number, name, ChannelMode::Append);
  const OpenedFile opened = OpenNamedFile(name, ChannelMode::Append, OpenRules{});
  try {
    TakeOpenFile(number, opened, ChannelMode::Append, name, &wait);
  } catch (const LockTimedOut&) {
    return false;
  }
  return true;
}

void OpenChannelOnFile(int number, std::string_view name, const OpenedFile& opened,
                       ChannelMode mode) {
  if (!InRange(number) || ChannelFor(number).IsOpen) {
    Abandon(opened.Fd);
    RaiseFailure(InRange(number) ? 55 : 52);
  }
  TakeOpenFile(number, opened, mode, name);
}

void CloseChannels(std::initializer_list<int> numbers) {
  for (auto it = std::rbegin(numbers); it != std::rend(numbers); ++it) {
    if (InRange(*it) && ChannelFor(*it).IsOpen) CloseOne(*it);
  }
}

void CloseAllChannels() {
  // Every channel is closed even when one of them fails; the first failure
  // is reported afterwards.
  std::optional<Failure> first;
  for (int number = kLastNumber; number >= kFirstNumber; --number) {
    if (!ChannelFor(number).IsOpen) continue;
    try {
      CloseOne(number);
    } catch (const Failure& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

void WriteChannelBuffersForExit() {
  Host& host = CurrentHost();
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    TextChannel& channel = ChannelFor(number);
    // A file written aside is given up on the way out: nothing of it is written.
    if (!channel.IsOpen || channel.Mode == ChannelMode::Input || channel.Held) continue;
    std::size_t count = channel.Count;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Whole lines only: a line cut short would run into the next run's first.
    while (count > 0 && channel.Buffer[count - 1] != kLF) --count;
    if (count == 0) continue;
    // A signal may have come while the buffer was being written: what the
    // file's position is past the buffer's start is written already.
    const long at = host.Seek(channel.Fd, 0, SEEK_CUR);
    if (at < channel.FileOffset || at - channel.FileOffset > static_cast<long>(count)) {
      continue;  // where the bytes would go is unknown: none rather than some twice
    }
    std::size_t done = static_cast<std::size_t>(at - channel.FileOffset);
    while (done < count) {
      const long written = host.Write(channel.Fd, channel.Buffer + done, count - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    channel.Count = 0;
  }
}

bool ChannelAtEnd(int number) {
  TextChannel& channel = OpenChannelOrFail(number);
  if (channel.Mode != ChannelMode::Input) RaiseFailure(54);
  return PeekByte(channel) == kNoByte;
}

std::string ReadField(int number) {
  TextChannel& channel = InputChannel(number);
  while (PeekByte(channel) == kBlank) SkipByte(channel);
  const int first = PeekByte(channel);
  if (first == kNoByte) RaiseFailure(62);
  return Trimmed(first == kQuote ? QuotedValue(channel) : UnquotedValue(channel));
}

std::string ReadLine(int number) {
  TextChannel& channel = InputChannel(number);
  if (PeekByte(channel) == kNoByte) RaiseFailure(62);
  std::string line;
  TextSink sink{line};
  ScanLine(channel, sink);
  return Trimmed(std::move(line));
}

void CopyLine(int from, int to, int tab) {
  TextChannel& input = InputChannel(from);
  if (PeekByte(input) == kNoByte) RaiseFailure(62);
  TextChannel& output = OutputChannel(to);
  const std::size_t count = output.Count;
  const std::uint8_t column = output.Column;
  ChannelSink sink{output};
  try {
    // The tab stop's bytes are held with the line's, and go with it.
    const long target = TabTarget(tab);
    if (output.Column > target) {
      sink.Keep(kCR);
      sink.Keep(kLF);
    }
    for (long blank = output.Column; blank < target; ++blank) sink.Keep(kBlank);
    ScanLine(input, sink);
  } catch (const Failure&) {
    // A line that failed to be read was never printed.
    if (output.IsOpen && output.Count >= count) {
      output.Count = count;
      output.Column = column;
    }
    throw;
  }
  WriteHeldBlocks(output);
}

void PrintText(int number, std::string_view text) {
  TextChannel& channel = OutputChannel(number);
  StoreBytes(channel, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void TabTo(int number, int n) {
  TextChannel& channel = OutputChannel(number);
  const long target = TabTarget(n);
  long column = channel.Column;
  if (column > target) {
    StoreLineEnd(channel);
    column = 0;
  }
  StoreBlanks(channel, static_cast<std::size_t>(target - column));
}

void EndLine(int number) { StoreLineEnd(OutputChannel(number)); }

}  // namespace qp

// Looking ahead at an input channel's data, for the choice of its character
// set before the first read.

namespace qp {

bool LookAtData(int number, const std::function<bool(std::string_view)>& look) {
  TextChannel& channel = InputChannel(number);
  if (channel.EndOfData) return true;
  // The data end at the first Ctrl-Z; true when `bytes` hold one.
  auto show = [&](const unsigned char* bytes, std::size_t size, bool& go_on) {
    const void* ctrl_z = std::memchr(bytes, kCtrlZ, size);
    const std::size_t data =
        ctrl_z == nullptr ? size : static_cast<const unsigned char*>(ctrl_z) - bytes;
    go_on = data == 0 || look(std::string_view(reinterpret_cast<const char*>(bytes), data));
    return ctrl_z != nullptr;
  };
  bool go_on = true;
  Host& host = CurrentHost();
  if (channel.Whole) {
    // Read to its end now: the copy then finds every byte in memory.
    while (channel.ReadSoFar < channel.OpenedSize) {
      const std::size_t wanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(kReadBufferSize, channel.OpenedSize - channel.ReadSoFar));
      const long got = host.Read(channel.Fd, channel.Buffer + channel.Count, wanted);
      if (got < 0) {
        RaiseFileFailure(TransferFailure(static_cast<int>(-got)), channel.Name,
                         static_cast<int>(-got));
      }
      if (got == 0) break;
      channel.Count += static_cast<std::size_t>(got);
      channel.ReadSoFar += static_cast<std::uint64_t>(got);
    }
    if (channel.Ends == LineEnds::Undecided) NoteLineEnds(channel);
  }
  if (channel.SizeKnown || channel.Fd < 0) {
    if (show(channel.Buffer + channel.Position, channel.Count - channel.Position, go_on)) {
      return true;
    }
    // No more than the size the listing saw is ever read.
    if (channel.Fd < 0 || (channel.SizeLimited && channel.ReadSoFar >= channel.OpenedSize)) {
      return go_on;
    }
    std::string block(kReadBufferSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    for (std::uint64_t offset = channel.ReadSoFar; go_on;) {
      const long got = host.ReadAt(channel.Fd, bytes, block.size(), static_cast<long>(offset));
      if (got < 0) {
        RaiseFileFailure(TransferFailure(static_cast<int>(-got)), channel.Name,
                         static_cast<int>(-got));
      }
      if (got == 0) return true;
      if (show(bytes, static_cast<std::size_t>(got), go_on)) return true;
      offset += static_cast<std::uint64_t>(got);
    }
    return false;
  }
  // A pipe: what is looked at must stay in the buffer for the reads to come.
  const std::size_t unread = channel.Count - channel.Position;
  std::memmove(channel.Buffer, channel.Buffer + channel.Position, unread);
  channel.Position = 0;
  channel.Count = unread;
  bool at_end = false;
  while (channel.Count < kReadBufferSize &&
         std::memchr(channel.Buffer, kCtrlZ, channel.Count) == nullptr) {
    const long got =
        host.Read(channel.Fd, channel.Buffer + channel.Count, kReadBufferSize - channel.Count);
    if (got < 0) {
      RaiseFileFailure(TransferFailure(static_cast<int>(-got)), channel.Name,
                       static_cast<int>(-got));
    }
    if (got == 0) {
      at_end = true;
      break;
    }
    channel.Count += static_cast<std::size_t>(got);
    channel.ReadSoFar += static_cast<std::uint64_t>(got);
  }
  if (channel.Ends == LineEnds::Undecided) NoteLineEnds(channel);
  return show(channel.Buffer, channel.Count, go_on) || at_end;
}

bool SkipDataPrefix(int number, std::string_view prefix) {
  TextChannel& channel = InputChannel(number);
  if (PeekByte(channel) == kNoByte || channel.Count - channel.Position < prefix.size()) {
    return false;
  }
  if (std::memcmp(channel.Buffer + channel.Position, prefix.data(), prefix.size()) != 0) {
    return false;
  }
  channel.Position += prefix.size();
  return true;
}

int OpenHeldChannel(int number, std::string_view name, const OpenedFile& opened) {
  int id = 0;
  while (id < kHeldLimit && g_held[id].InUse) ++id;
  if (id == kHeldLimit) {
    Abandon(opened.Fd);
    RaiseFileFailure(67, name, EMFILE);
  }
  HeldFile& held = g_held[id];
  if (!held.Storage) held.Storage = std::make_unique<unsigned char[]>(kHeldCapacity);
  OpenChannelOnFile(number, name, opened, ChannelMode::Output);
  // The state moves to the held slot, the number points to it from now on.
  TextChannel& own = g_channels[number];
  TextChannel& channel = held.Channel;
  channel.IsOpen = true;
  channel.Mode = ChannelMode::Output;
  channel.Fd = own.Fd;
  channel.Column = 0;
  channel.Device = own.Device;
  channel.Inode = own.Inode;
  channel.Buffer = held.Storage.get();
  channel.Capacity = kHeldCapacity;
  channel.Block = kHeldBlock;
  channel.Held = true;
  channel.Count = 0;
  channel.Position = 0;
  channel.FileOffset = own.FileOffset;
  channel.Name = own.Name;
  own.IsOpen = false;
  own.Fd = -1;
  held.InUse = true;
  g_attached[number] = &channel;
  return id;
}

void ResumeHeldChannel(int number, std::string_view name, int id) {
  CheckChannelFree(number, name, ChannelMode::Append);
  if (id < 0 || id >= kHeldLimit || !g_held[id].InUse || g_held[id].Channel.Fd < 0) {
    RaiseFileFailure(53, name, ENOENT);
  }
  TextChannel& channel = g_held[id].Channel;
  // Going on at its end: the run's own bytes hold no Ctrl-Z to write over.
  channel.IsOpen = true;
  channel.Mode = ChannelMode::Append;
  channel.Column = 0;
  channel.Name = name;
  g_attached[number] = &channel;
}

void FinishHeldFile(int id) {
  HeldFile& held = g_held[id];
  TextChannel& channel = held.Channel;
  held.InUse = false;
  channel.Held = false;
  channel.IsOpen = false;
  for (TextChannel*& attached : g_attached) {
    if (attached == &channel) attached = nullptr;
  }
  if (channel.Fd < 0) return;
  int error = 0;
  const int code = WriteBuffer(channel, error);
  const int closed = CurrentHost().Close(channel.Fd);
  const std::string name = channel.Name;
  Release(channel);
  if (code != 0) RaiseFileFailure(code, name, error);
  if (closed < 0) {
    RaiseFileFailure(IsDiskFull(-closed) ? 61 : TransferFailure(-closed), name, -closed);
  }
}

void DropHeldFile(int id) {
  HeldFile& held = g_held[id];
  TextChannel& channel = held.Channel;
  held.InUse = false;
  channel.Held = false;
  channel.IsOpen = false;
  for (TextChannel*& attached : g_attached) {
    if (attached == &channel) attached = nullptr;
  }
  if (channel.Fd >= 0) Abandon(channel.Fd);
  Release(channel);
}

}  // namespace qp
