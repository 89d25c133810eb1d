#include <string.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/base/failure.h"
#include "io/channels/channel_buffers_internal.h"
#include "io/channels/held_writers.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp::channel_internal {

std::array<TextChannel, kLastNumber + 1> g_channels;
std::array<HeldFile, kHeldLimit> g_held;
constinit std::array<TextChannel*, kLastNumber + 1> g_attached{};

void Release(TextChannel& channel) {
  channel.IsOpen = false;
  channel.Fd = -1;
  channel.Count = 0;
  channel.Position = 0;
  std::string().swap(channel.Converted);
  if (!channel.Held) channel.Buffer = channel.Own.get();
}

// Gives up the descriptor of a channel that failed on the way; its own
// failure is the one that counts.
void Abandon(int fd) { CurrentHost().Close(fd); }

namespace {

// Writes the `size` bytes at `bytes` to the channel's file; `done` tells how
// many reached it. With `fromBuffer`, they are the buffer's, and an exit flush
// that came in between has written the rest: it empties the buffer. 0, or the
// host's error, negated.
int WriteBytes(const TextChannel& channel, const unsigned char* bytes, std::size_t size,
               bool fromBuffer, std::size_t& done) {
  Host& host = CurrentHost();
  done = 0;
  while (done < size && (!fromBuffer || channel.Count != 0)) {
    const long written = host.Write(channel.Fd, bytes + done, size - done);
    // A write of nothing finds no room for the bytes.
    if (written == 0) return -ENOSPC;
    if (written < 0) return static_cast<int>(written);
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

// Writes the `size` bytes of the channel's buffer from `from` on; `done`
// tells how many reached the file. 0, or the host's error, negated.
int WriteFromBuffer(TextChannel& channel, std::size_t from, std::size_t size, std::size_t& done) {
  return WriteBytes(channel, channel.Buffer + from, size, true, done);
}

// Starts the writeback of what a file written aside has gained since the
// last start, once that is a chunk. Only a hint: a failure costs the wait.
void StartHeldWriteback(TextChannel& channel) {
  const long pending = channel.FileOffset - channel.WritebackFrom;
  if (!channel.Held || pending < kWritebackChunk) return;
  CurrentHost().StartWriteback(channel.Fd, channel.WritebackFrom, pending);
  channel.WritebackFrom = channel.FileOffset;
}

// Writes the waiting bytes; the buffer is empty afterwards whatever happens.
int WriteBuffer(TextChannel& channel) {
  std::size_t done = 0;
  const int rc = WriteFromBuffer(channel, 0, channel.Count, done);
  channel.Count = 0;
  // The exit flush must see the buffer empty before it sees the offset move.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  channel.FileOffset += static_cast<long>(done);
  if (rc == 0) StartHeldWriteback(channel);
  return rc;
}

void RaiseWriteFailure(TextChannel& channel, int error) {
  if (FailureForHostError(HostAction::Write, error) == FailureCode::DiskFull) {
    StopHeldWriter(channel);
    Abandon(channel.Fd);
    Release(channel);
  }
  RaiseHostFailure(HostAction::Write, channel.Name, error);
}

// Writes out the full buffer before the next byte is stored.
void FlushFullBuffer(TextChannel& channel) {
  if (channel.Held && HandOffHeldBytes(channel, channel.Count, 0)) return;
  if (const int rc = WriteBuffer(channel); rc < 0) RaiseWriteFailure(channel, -rc);
}

void CopyFromFile(TextChannel& channel, int fd, long offset, std::size_t size) {
  Host& host = CurrentHost();
  if (size <= channel.Capacity - channel.Count) {
    // What the buffer has room for is read into it, behind the bytes there:
    // a copy in the kernel costs more than a read of a few blocks.
    while (size > 0) {
      const long got = host.ReadAt(fd, channel.Buffer + channel.Count, size, offset);
      if (got < 0) RaiseHostFailure(HostAction::Read, channel.Name, static_cast<int>(-got));
      if (got == 0) RaiseHostFailure(HostAction::Read, channel.Name, EIO);
      std::atomic_signal_fence(std::memory_order_release);
      channel.Count += static_cast<std::size_t>(got);
      offset += got;
      size -= static_cast<std::size_t>(got);
    }
    if (channel.Count > PrintLimit(channel)) WriteHeldBlocks(channel);
    return;
  }
  // The copy goes to the file's position: the bytes handed over and those
  // waiting go first.
  WaitForHeldWriter(channel);
  if (const int rc = WriteBuffer(channel); rc < 0) RaiseWriteFailure(channel, -rc);
  bool in_kernel = true;
  while (size > 0) {
    long copied = in_kernel ? host.CopyRange(fd, offset, channel.Fd, size) : 0;
    if (in_kernel && CopyUnsupported(copied)) in_kernel = false;
    if (!in_kernel) {
      // Through the buffer, emptied above, a buffer full at a time.
      const long got = host.ReadAt(fd, channel.Buffer, std::min(size, channel.Capacity), offset);
      if (got < 0) RaiseHostFailure(HostAction::Read, channel.Name, static_cast<int>(-got));
      if (got == 0) RaiseHostFailure(HostAction::Read, channel.Name, EIO);
      std::atomic_signal_fence(std::memory_order_release);
      channel.Count = static_cast<std::size_t>(got);
      if (const int rc = WriteBuffer(channel); rc < 0) RaiseWriteFailure(channel, -rc);
      copied = got;
    } else if (copied <= 0) {
      // Nothing copied from what the file held: it is shorter than it was.
      RaiseWriteFailure(channel, copied == 0 ? EIO : static_cast<int>(-copied));
    } else {
      std::atomic_signal_fence(std::memory_order_seq_cst);
      channel.FileOffset += copied;
      StartHeldWriteback(channel);
    }
    offset += copied;
    size -= static_cast<std::size_t>(copied);
  }
}

void CopyFromFileToBoth(TextChannel& first, TextChannel& second, int fd, long offset,
                        std::size_t size) {
  if (!first.Held || !second.Held ||
      (size <= first.Capacity - first.Count && size <= second.Capacity - second.Count)) {
    CopyFromFile(first, fd, offset, size);
    CopyFromFile(second, fd, offset, size);
    return;
  }
  // The copies go to the files' positions: the bytes waiting go first.
  for (TextChannel* channel : {&first, &second}) {
    WaitForHeldWriter(*channel);
    if (const int rc = WriteBuffer(*channel); rc < 0) RaiseWriteFailure(*channel, -rc);
  }
  Host& host = CurrentHost();
  while (size > 0) {
    // A buffer full read into the first's buffer, emptied above, and written
    // to both files from there.
    const long got = host.ReadAt(fd, first.Buffer, std::min(size, first.Capacity), offset);
    if (got < 0) RaiseHostFailure(HostAction::Read, first.Name, static_cast<int>(-got));
    if (got == 0) RaiseHostFailure(HostAction::Read, first.Name, EIO);
    std::atomic_signal_fence(std::memory_order_release);
    first.Count = static_cast<std::size_t>(got);
    if (const int rc = WriteBuffer(first); rc < 0) RaiseWriteFailure(first, -rc);
    // The buffer is empty, its bytes still there: no one stores in it meanwhile.
    std::size_t done = 0;
    const int rc = WriteBytes(second, first.Buffer, static_cast<std::size_t>(got), false, done);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    second.FileOffset += static_cast<long>(done);
    if (rc < 0) RaiseWriteFailure(second, -rc);
    StartHeldWriteback(second);
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
}

namespace {

// Texts up to this long are stored byte by byte.
constexpr std::size_t kShortText = 16;

// How many of the `size` bytes at `bytes` are 32 or more, eight at a time: a
// byte's top bit is set when it is 128 or more, or when its low seven bits
// and 96 reach 128, which carries into no other byte.
unsigned CountColumns(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  unsigned count = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    const std::uint64_t tops = (((word & (kOnes * 0x7F)) + kOnes * 0x60) | word) & (kOnes * 0x80);
    // The eight flags summed into the top byte.
    count += static_cast<unsigned>(((tops >> 7) * kOnes) >> 56);
  }
  for (; i < size; ++i) count += bytes[i] >= kBlank ? 1 : 0;
  return count;
}

}  // namespace

std::uint8_t ColumnAfter(std::uint8_t column, const unsigned char* bytes, std::size_t size) {
  // Only what follows the last CR counts, from 0; before it, nothing.
  std::size_t from = 0;
  unsigned at = column;
  if (const void* cr = memrchr(bytes, kCR, size); cr != nullptr) {
    from = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - bytes) + 1;
    at = 0;
  }
  return static_cast<std::uint8_t>(at + CountColumns(bytes + from, size - from));
}

// Stores `size` bytes, counting the column as each goes in: a CR goes back
// to 0, bytes of 32 and above count, other control bytes do not; the 8-bit
// count wraps after 255. Each full buffer is written the moment the next byte
// has to go in, as if the bytes went one at a time.
void StoreBytes(TextChannel& channel, const unsigned char* bytes, std::size_t size) {
  const std::size_t limit = PrintLimit(channel);
  if (size <= kShortText && channel.Count + size <= limit) {
    // A short text, such as a frame piece, byte by byte: no call is worth it.
    unsigned column = channel.Column;
    unsigned char* to = channel.Buffer + channel.Count;
    for (std::size_t i = 0; i < size; ++i) {
      to[i] = bytes[i];
      column = bytes[i] == kCR ? 0 : column + (bytes[i] >= kBlank ? 1 : 0);
    }
    channel.Column = static_cast<std::uint8_t>(column);
    std::atomic_signal_fence(std::memory_order_release);
    channel.Count += size;
    return;
  }
  while (size > 0) {
    if (channel.Count == limit) FlushFullBuffer(channel);
    const std::size_t room = std::min(size, limit - channel.Count);
    std::memcpy(channel.Buffer + channel.Count, bytes, room);
    channel.Column = ColumnAfter(channel.Column, bytes, room);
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
  int rc = 0;
  // The blocks of a file written aside reach it in one write, as no one
  // sees it before it is put in place.
  const std::size_t step = channel.Held && channel.Count > channel.Block
                               ? (channel.Count - 1) / channel.Block * channel.Block
                               : channel.Block;
  if (channel.Held && channel.Count > channel.Block &&
      HandOffHeldBytes(channel, step, channel.Count - step)) {
    return;
  }
  while (rc == 0 && channel.Count - done > channel.Block) {
    std::size_t block = 0;
    rc = WriteFromBuffer(channel, done, step, block);
    done += block;
  }
  if (done == 0 && rc == 0) return;
  const std::size_t rest = rc == 0 ? channel.Count - done : 0;
  // The exit flush sees either no bytes or the rest at its new place.
  channel.Count = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (rest > 0) std::memmove(channel.Buffer, channel.Buffer + done, rest);
  channel.FileOffset += static_cast<long>(done);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  channel.Count = rest;
  if (rc == 0) StartHeldWriteback(channel);
  if (rc < 0) RaiseWriteFailure(channel, -rc);
}

// Stores `size` blanks.
void StoreBlanks(TextChannel& channel, std::size_t size) {
  const std::size_t limit = PrintLimit(channel);
  if (size <= kShortText && channel.Count + size <= limit) {
    for (std::size_t i = 0; i < size; ++i) channel.Buffer[channel.Count + i] = kBlank;
    std::atomic_signal_fence(std::memory_order_release);
    channel.Count += size;
    channel.Column = static_cast<std::uint8_t>(channel.Column + size);
    return;
  }
  while (size > 0) {
    if (channel.Count == limit) FlushFullBuffer(channel);
    const std::size_t room = std::min(size, limit - channel.Count);
    std::memset(channel.Buffer + channel.Count, kBlank, room);
    std::atomic_signal_fence(std::memory_order_release);
    channel.Count += room;
    channel.Column = static_cast<std::uint8_t>(channel.Column + room);
    size -= room;
  }
}

void StoreLineEnd(TextChannel& channel) {
  if (channel.Count + 2 <= PrintLimit(channel)) {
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

}  // namespace qp::channel_internal
