#include "io/channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/channels_internal.h"
#include "io/failure.h"
#include "io/host.h"
#include "io/names.h"

namespace qp {
namespace {

constexpr int kFirstNumber = 1;
constexpr int kLastNumber = 255;
constexpr std::size_t kBufferSize = 512;
// Input may read ahead further than output may hold back: only the points at
// which written data reach the file are fixed. The first read of a file takes
// one block of the output size, later ones take the whole buffer, so a long
// file costs few reads and a short one reads no more than a block ahead.
constexpr std::size_t kReadBufferSize = 8192;
// Append looks for a Ctrl-Z only in the file's last 128 bytes.
constexpr long kAppendTail = 128;

constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;
constexpr unsigned char kTab = 9;
constexpr unsigned char kBlank = 32;
constexpr unsigned char kQuote = 34;
constexpr unsigned char kComma = 44;
constexpr int kNoByte = -1;

struct TextChannel {
  bool IsOpen = false;
  ChannelMode Mode = ChannelMode::Input;
  int Fd = -1;
  std::uint8_t Column = 0;
  bool EndOfData = false;
  std::uint64_t Device = 0;
  // The open file itself stands for the name in the "already open" checks:
  // two spellings of one file are one file.
  std::uint64_t Inode = 0;
  std::string Name;  // as the caller wrote it, for the failure report
  // Output: Count bytes waiting, never more than kBufferSize. Input: bytes
  // Position..Count-1 not yet read.
  unsigned char Buffer[kReadBufferSize];
  std::size_t Count = 0;
  std::size_t Position = 0;
  std::size_t ReadSize = kBufferSize;  // Input: bytes to ask for at the next read
  // Output: where Buffer[0] goes in the file. The exit flush compares it
  // with the file's own position to learn how much of the buffer a write
  // that a signal cut short had already written.
  long FileOffset = 0;
};

// Fixed storage, so that the exit path can write the buffers without
// allocating.
std::array<TextChannel, kLastNumber + 1> g_channels;

bool InRange(int number) { return number >= kFirstNumber && number <= kLastNumber; }

TextChannel& OpenChannelOrFail(int number) {
  if (!InRange(number) || !g_channels[number].IsOpen) RaiseFailure(52);
  return g_channels[number];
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
}

// Gives up the descriptor of a channel that failed on the way; its own
// failure is the one that counts.
void Abandon(int fd) { CurrentHost().Close(fd); }

// Writes the waiting bytes; the buffer is empty afterwards whatever happens.
// 0, or the failure code with the host's error in `error`.
int WriteBuffer(TextChannel& channel, int& error) {
  Host& host = CurrentHost();
  std::size_t done = 0;
  int code = 0;
  error = 0;
  while (done < channel.Count) {
    const long written = host.Write(channel.Fd, channel.Buffer + done, channel.Count - done);
    if (written < 0) error = static_cast<int>(-written);
    if (written == 0 || (written < 0 && IsDiskFull(error))) {
      code = 61;
      if (written == 0) error = ENOSPC;
      break;
    }
    if (written < 0) {
      code = TransferFailure(error);
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  channel.Count = 0;
  // The exit flush must see the buffer empty before it sees the offset move.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  channel.FileOffset += static_cast<long>(done);
  return code;
}

void CloseOne(TextChannel& channel) {
  int code = 0;
  int error = 0;
  if (channel.Mode != ChannelMode::Input) code = WriteBuffer(channel, error);
  const int closed = CurrentHost().Close(channel.Fd);
  Release(channel);
  if (code == 0 && closed < 0) {
    error = -closed;
    code = IsDiskFull(error) ? 61 : TransferFailure(error);
  }
  if (code != 0) RaiseFileFailure(code, channel.Name, error);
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

// The column after `bytes`: a CR goes back to 0, bytes of 32 and above
// count, other control bytes do not; the 8-bit count wraps after 255.
std::uint8_t ColumnAfter(std::uint8_t column, const unsigned char* bytes, std::size_t size) {
  // Only the bytes behind the last CR count; most texts hold none.
  std::size_t start = 0;
  if (std::memchr(bytes, kCR, size) != nullptr) {
    start = size;
    while (bytes[start - 1] != kCR) --start;
    column = 0;
  }
  unsigned counted = 0;
  for (std::size_t i = start; i < size; ++i) counted += bytes[i] >= kBlank ? 1u : 0u;
  return static_cast<std::uint8_t>(column + counted);
}

// Stores `size` bytes; each full buffer is written the moment the next byte
// has to go in, as if the bytes went one at a time.
void StoreBytes(TextChannel& channel, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    if (channel.Count == kBufferSize) FlushFullBuffer(channel);
    const std::size_t room = std::min(size, kBufferSize - channel.Count);
    std::memcpy(channel.Buffer + channel.Count, bytes, room);
    channel.Count += room;
    channel.Column = ColumnAfter(channel.Column, bytes, room);
    bytes += room;
    size -= room;
  }
}

// Stores `size` blanks.
void StoreBlanks(TextChannel& channel, std::size_t size) {
  while (size > 0) {
    if (channel.Count == kBufferSize) FlushFullBuffer(channel);
    const std::size_t room = std::min(size, kBufferSize - channel.Count);
    std::memset(channel.Buffer + channel.Count, kBlank, room);
    channel.Count += room;
    channel.Column = static_cast<std::uint8_t>(channel.Column + room);
    size -= room;
  }
}

void StoreLineEnd(TextChannel& channel) {
  if (channel.Count + 2 <= kBufferSize) {
    channel.Buffer[channel.Count++] = kCR;
    channel.Buffer[channel.Count++] = kLF;
    channel.Column = 0;
    return;
  }
  static constexpr unsigned char kLineEnd[] = {kCR, kLF};
  StoreBytes(channel, kLineEnd, sizeof kLineEnd);
}

// The next data byte without consuming it, or kNoByte at the end of data.
int PeekByte(TextChannel& channel) {
  if (channel.EndOfData) return kNoByte;
  if (channel.Position == channel.Count) {
    const long got = CurrentHost().Read(channel.Fd, channel.Buffer, channel.ReadSize);
    channel.ReadSize = kReadBufferSize;
    if (got < 0) {
      RaiseFileFailure(TransferFailure(static_cast<int>(-got)), channel.Name,
                       static_cast<int>(-got));
    }
    channel.Position = 0;
    channel.Count = static_cast<std::size_t>(got);
    if (got == 0) {
      channel.EndOfData = true;
      return kNoByte;
    }
  }
  const unsigned char byte = channel.Buffer[channel.Position];
  if (byte == kCtrlZ) {
    channel.EndOfData = true;
    return kNoByte;
  }
  return byte;
}

void SkipByte(TextChannel& channel) { ++channel.Position; }

// How many buffered bytes from the read position on are neither CR, LF, NUL
// nor Ctrl-Z: line input keeps them as they are.
std::size_t OrdinaryRun(const TextChannel& channel) {
  const unsigned char* start = channel.Buffer + channel.Position;
  const std::size_t size = channel.Count - channel.Position;
  // Lines end at a CR far more often than anything else turns up, so the
  // run to the next CR is checked as a whole first.
  const void* cr = std::memchr(start, kCR, size);
  const std::size_t span = cr == nullptr ? size : static_cast<const unsigned char*>(cr) - start;
  unsigned char other = 0;
  for (std::size_t i = 0; i < span; ++i) {
    const unsigned char byte = start[i];
    other |= static_cast<unsigned char>((byte == kLF) | (byte == 0) | (byte == kCtrlZ));
  }
  if (other == 0) return span;
  std::size_t run = 0;
  while (start[run] != kLF && start[run] != 0 && start[run] != kCtrlZ) ++run;
  return run;
}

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

// Opens the target of the link `path` to write, when the link and the file
// it reaches have one owner: the owner of a link in a directory that others
// may write to need not be the one whose file it reaches. A link to no file
// creates none. The descriptor, or -errno.
int OpenThroughLink(Host& host, const std::string& path, int access) {
  HostFileInfo link;
  if (const int rc = host.LinkStat(path, link); rc < 0) return rc;
  if (!link.IsLink) return -ELOOP;  // replaced since the open: take nothing
  const int fd = host.Open(path, access, 0);
  if (fd == -ENOENT) return -ELOOP;
  if (fd < 0) return fd;
  HostFileInfo target;
  const int rc = host.StatOpen(fd, target);
  if (rc < 0 || target.Owner != link.Owner) {
    Abandon(fd);
    return rc < 0 ? rc : -ELOOP;
  }
  return fd;
}

// Makes `fd`, just opened in `mode`, channel `number`'s file once it passes
// the checks on what it is; it is given up when it does not.
void TakeOpenFile(int number, int fd, ChannelMode mode, std::string_view name) {
  Host& host = CurrentHost();
  HostFileInfo info;
  if (const int rc = host.StatOpen(fd, info); rc < 0) {
    Abandon(fd);
    RaiseFileFailure(OpenFailure(-rc, mode), name, -rc);
  }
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
    RaiseFileFailure(75, name, info.IsDirectory ? EISDIR : EACCES);
  }
  long offset = 0;

  if (mode == ChannelMode::Output && info.IsRegular) {
    if (const int rc = host.Truncate(fd, 0); rc < 0) {
      Abandon(fd);
      RaiseFileFailure(OpenFailure(-rc, mode), name, -rc);
    }
  }
  if (mode == ChannelMode::Append && info.IsRegular && info.Size > 0) {
    // Output goes over the first Ctrl-Z of the file's tail, else at its end;
    // an empty file is written from 0, where the open left the position.
    const long size = static_cast<long>(info.Size);
    const long tail = size < kAppendTail ? size : kAppendTail;
    long position = size;
    unsigned char bytes[kAppendTail];
    long got = 0;
    const long at = host.Seek(fd, size - tail, SEEK_SET);
    int error = at < 0 ? static_cast<int>(-at) : 0;
    int code = at < 0 ? TransferFailure(error) : 0;
    while (code == 0 && got < tail) {
      const long n = host.Read(fd, bytes + got, static_cast<std::size_t>(tail - got));
      if (n < 0) {
        error = static_cast<int>(-n);
        code = TransferFailure(error);
      }
      if (n <= 0) break;
      got += n;
    }
    for (long i = 0; code == 0 && i < got; ++i) {
      if (bytes[i] == kCtrlZ) {
        position = size - tail + i;
        break;
      }
    }
    // Having read the whole tail, the position is already the file's end.
    if (code == 0 && (position != size || got != tail)) {
      const long moved = host.Seek(fd, position, SEEK_SET);
      if (moved < 0) {
        error = static_cast<int>(-moved);
        code = TransferFailure(error);
      }
    }
    if (code != 0) {
      Abandon(fd);
      RaiseFileFailure(code, name, error);
    }
    offset = position;
  }

  TextChannel& channel = g_channels[number];
  channel.IsOpen = true;
  channel.Mode = mode;
  channel.Fd = fd;
  channel.Column = 0;
  channel.EndOfData = false;
  channel.Device = info.Device;
  channel.Inode = info.Inode;
  channel.Name = name;
  channel.Count = 0;
  channel.Position = 0;
  channel.ReadSize = kBufferSize;
  channel.FileOffset = offset;
}

}  // namespace

bool FileIsOpenOnChannel(std::uint64_t device, std::uint64_t inode) {
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    const TextChannel& channel = g_channels[number];
    if (channel.IsOpen && channel.Device == device && channel.Inode == inode) return true;
  }
  return false;
}

void OpenChannel(int number, std::string_view name, ChannelMode mode) {
  // Input tries the name as written before looking for it in another letter
  // case; a file to write must be looked up first, lest a new one be created
  // beside it.
  const ResolvedName resolved = ResolveFileName(name, mode == ChannelMode::Input);
  if (!InRange(number)) RaiseFailure(52);
  if (mode != ChannelMode::Input && mode != ChannelMode::Output && mode != ChannelMode::Append) {
    RaiseFailure(54);
  }
  if (g_channels[number].IsOpen) RaiseFailure(55);

  Host& host = CurrentHost();
  if (!resolved.DirectoryFound) RaiseFileFailure(76, name, ENOENT);
  int fd = -1;
  if (mode == ChannelMode::Input) {
    fd = host.Open(resolved.HostPath, O_RDONLY, 0);
    if (fd == -ENOENT) {
      const ResolvedName found = ResolveFileName(name);
      if (found.DirectoryFound && found.HostPath != resolved.HostPath) {
        fd = host.Open(found.HostPath, O_RDONLY, 0);
      }
    }
    if (fd < 0) RaiseFileFailure(OpenFailure(-fd, mode), name, -fd);
  } else {
    // Opening an existing file to write changes nothing by itself, so the
    // checks on what it is are made on the open file, with no look-up before.
    // Without blocking: a pipe would otherwise hold the run until a reader came.
    const int access = (mode == ChannelMode::Output ? O_WRONLY : O_RDWR) | O_NONBLOCK;
    fd = host.Open(resolved.HostPath, access | O_CREAT | O_NOFOLLOW, 0666);
    if (fd == -ELOOP) fd = OpenThroughLink(host, resolved.HostPath, access);
    if (fd == -ELOOP) RaiseFileFailure(70, name, EACCES);
    if (fd < 0) {
      // The checks on an existing file come before what the open reports.
      HostFileInfo existing;
      if (host.Stat(resolved.HostPath, existing) == 0) {
        if (FileIsOpenOnChannel(existing.Device, existing.Inode)) RaiseFileFailure(55, name, 0);
        if (existing.IsDirectory || !existing.OwnerWritable) RaiseFileFailure(75, name, -fd);
      }
      RaiseFileFailure(OpenFailure(-fd, mode), name, -fd);
    }
  }
  TakeOpenFile(number, fd, mode, name);
}

void OpenOwnChannel(int number, std::string_view name, const std::string& hostPath, ChannelMode mode,
                    int permissions) {
  if (!InRange(number)) RaiseFailure(52);
  if (g_channels[number].IsOpen) RaiseFailure(55);
  Host& host = CurrentHost();
  const int access = mode == ChannelMode::Output ? O_WRONLY | O_CREAT | O_EXCL : O_RDWR;
  const int fd = host.Open(hostPath, access | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) RaiseFileFailure(OpenFailure(-fd, mode), name, -fd);
  if (mode == ChannelMode::Output && permissions >= 0) {
    if (const int rc = host.ChangeMode(fd, static_cast<std::uint32_t>(permissions)); rc < 0) {
      Abandon(fd);
      RaiseFileFailure(OpenFailure(-rc, mode), name, -rc);
    }
  }
  TakeOpenFile(number, fd, mode, name);
}

void CloseChannels(std::initializer_list<int> numbers) {
  for (auto it = std::rbegin(numbers); it != std::rend(numbers); ++it) {
    if (InRange(*it) && g_channels[*it].IsOpen) CloseOne(g_channels[*it]);
  }
}

void CloseAllChannels() {
  // Every channel is closed even when one of them fails; the first failure
  // is reported afterwards.
  std::optional<Failure> first;
  for (int number = kLastNumber; number >= kFirstNumber; --number) {
    if (!g_channels[number].IsOpen) continue;
    try {
      CloseOne(g_channels[number]);
    } catch (const Failure& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

void WriteChannelBuffersForExit() {
  Host& host = CurrentHost();
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    TextChannel& channel = g_channels[number];
    if (!channel.IsOpen || channel.Mode == ChannelMode::Input) continue;
    const std::size_t count = channel.Count;
    std::atomic_signal_fence(std::memory_order_seq_cst);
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
  try {
    while (PeekByte(channel) == kBlank) SkipByte(channel);
    const int first = PeekByte(channel);
    if (first == kNoByte) RaiseFailure(62);
    return first == kQuote ? QuotedValue(channel) : UnquotedValue(channel);
  } catch (const std::bad_alloc&) {
    RaiseFailure(14);
  } catch (const std::length_error&) {
    RaiseFailure(14);
  }
}

std::string ReadLine(int number) {
  TextChannel& channel = InputChannel(number);
  if (PeekByte(channel) == kNoByte) RaiseFailure(62);
  try {
    std::string line;
    bool after_line_feed = false;
    for (int byte = PeekByte(channel); byte != kNoByte; byte = PeekByte(channel)) {
      // Bytes that no rule looks at go over as one run.
      const std::size_t run = OrdinaryRun(channel);
      if (run > 0) {
        line.append(reinterpret_cast<const char*>(channel.Buffer + channel.Position), run);
        channel.Position += run;
        after_line_feed = false;
        continue;
      }
      SkipByte(channel);
      if (byte == kCR && !after_line_feed) {
        SkipLineFeed(channel);
        break;
      }
      // A CR right behind a kept LF is kept too and does not end the line.
      after_line_feed = byte == kLF;
      if (byte != 0) line.push_back(static_cast<char>(byte));
    }
    return line;
  } catch (const std::bad_alloc&) {
    RaiseFailure(14);
  } catch (const std::length_error&) {
    RaiseFailure(14);
  }
}

void PrintText(int number, std::string_view text) {
  TextChannel& channel = OutputChannel(number);
  StoreBytes(channel, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void TabTo(int number, int n) {
  TextChannel& channel = OutputChannel(number);
  long target = static_cast<long>(n) - 1;
  if (target < 0) target = 0;
  target %= 255;
  long column = channel.Column;
  if (column > target) {
    StoreLineEnd(channel);
    column = 0;
  }
  StoreBlanks(channel, static_cast<std::size_t>(target - column));
}

void EndLine(int number) { StoreLineEnd(OutputChannel(number)); }

}  // namespace qp
