#include <string.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "io/channel_buffers_internal.h"
#include "io/failure.h"
#include "io/host.h"
#include "io/host_errors.h"

namespace qp::channel_internal {

std::array<TextChannel, kLastNumber + 1> g_channels;
std::array<HeldFile, kHeldLimit> g_held;
constinit std::array<TextChannel*, kLastNumber + 1> g_attached{};
WholeArticle g_whole;

void Release(TextChannel& channel) {
  channel.IsOpen = false;
  channel.Fd = -1;
  channel.Count = 0;
  channel.Position = 0;
  channel.Whole = false;
  std::string().swap(channel.Converted);
  if (!channel.Held) channel.Buffer = channel.Own.get();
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
      return FailureCode::DiskFull;
    }
    if (written < 0) {
      error = static_cast<int>(-written);
      return FailureForHostError(HostAction::Write, error);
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
    std::memcpy(channel.Buffer + channel.Count, bytes, room);
    // Only what follows the last CR counts, from 0; before it, nothing.
    std::size_t from = 0;
    unsigned column = channel.Column;
    if (const void* cr = memrchr(bytes, kCR, room); cr != nullptr) {
      from = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - bytes) + 1;
      column = 0;
    }
    for (std::size_t i = from; i < room; ++i) column += bytes[i] >= kBlank ? 1 : 0;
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

}  // namespace qp::channel_internal
