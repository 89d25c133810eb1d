// The writers of the files written aside: a thread per file that writes the
// buffers the run hands it while the run fills the next. Internal to the
// channel layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/channels/channel_buffers_internal.h"
#include "io/host/host_errors.h"

namespace qp::channel_internal {

/// A write that a writer met: the host's error (0: none), what it was doing
/// (a copy reads too), and the label and module in force when the bytes
/// were handed over.
struct HeldWriteError {
  int Error = 0;
  HostAction Action = HostAction::Write;
  std::uint16_t Line = 0;
  std::string_view Module;
};

/// Gives the held channel a writer of its own, with a second buffer, when
/// the host in use is the real one: the test hosts are not to be called from
/// two threads, and their writes stay in the run's own thread.
void StartHeldWriter(TextChannel& channel, unsigned char* spare);

/// Hands the first `size` bytes of the channel's buffer to its writer once
/// the buffer before has been written, and gives the channel the other
/// buffer, its `keep` bytes from `size` on copied to its start. Raises the
/// failure of a write before, if any.
void HandOffHeldBytes(TextChannel& channel, std::size_t size, std::size_t keep);

/// Hands the writer a copy of `size` bytes of the file `fd` from `offset` on
/// to the channel's file, behind what it holds, as CopyFromFile would make
/// them there once its buffer is written; `fd` stays open until the writer
/// is waited for. With `second`, the same bytes go to both, as
/// CopyFromFileToBoth would write them.
void HandOffHeldCopy(TextChannel& channel, TextChannel* second, int fd, long offset,
                     std::size_t size);

/// Where the channel's file is written up to by its writer: the bytes before
/// are in the file.
long HeldWrittenUpTo(const TextChannel& channel);

/// Waits until every byte handed over is written, to this file and the
/// others, before the run's thread writes to it itself; raises the failure
/// of a write, if any.
void WaitForHeldWriter(TextChannel& channel);

/// Raises the failure of a write that has come back, if any, without waiting.
void RaiseHeldWriteFailure(TextChannel& channel);

/// Where the bytes in flight begin in the file and the buffer holding them
/// (size 0: none).
struct HeldInFlight {
  long From = 0;
  const unsigned char* Bytes = nullptr;
  std::size_t Size = 0;
};
HeldInFlight HeldBytesInFlight(const TextChannel& channel);

/// Waits for the writer and ends its thread; the failure of a write of this
/// file's, if any.
HeldWriteError StopHeldWriter(TextChannel& channel);

/// The first failed write of another held file that has not been raised yet,
/// and its file (Error 0: none).
HeldWriteError TakeHeldWriteFailure(TextChannel*& channel);

/// Raises `error` as a write of the channel's that failed: a full disk ends
/// the channel, and its bytes are lost.
[[noreturn]] void RaiseHeldError(TextChannel& channel, const HeldWriteError& error);

}  // namespace qp::channel_internal
