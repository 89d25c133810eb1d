// The writers of the files written aside: a thread per file that writes the
// buffers the run hands it while the run fills the next. The room for every
// block is set aside in the run's own thread before the block is handed over,
// in the order the run would have written the blocks itself, so that a full
// disk fails the same write as it would there. Internal to the channel layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/channels/channel_buffers_internal.h"
#include "io/host/host_errors.h"

namespace qp::channel_internal {

/// A write that a writer met: the host's error (0: none), what it was doing
/// (a copy reads too), the label and module in force when the bytes were
/// handed over, and whose file it wrote (a copy that waited for another
/// file's bytes fails with that file's write).
struct HeldWriteError {
  int Error = 0;
  HostAction Action = HostAction::Write;
  std::uint16_t Line = 0;
  std::string_view Module;
  TextChannel* Channel = nullptr;
};

/// Lets the held channel have a writer of its own, filling `spare` while the
/// writer writes its buffer, once its first block is handed over: only with
/// the real host, as the test hosts are not to be called from two threads.
/// Without `spare`, or with another host, its writes stay in the run's thread.
void AllowHeldWriter(TextChannel& channel, unsigned char* spare);

/// Sets aside the room for the first `size` bytes of the channel's buffer
/// and hands them to its writer, giving the channel its other buffer, with
/// the `keep` bytes from `size` on copied to its start. False when they are
/// not handed over (no writer, or a file system that cannot set room aside):
/// the run's thread writes them then, the room set aside where it could be.
/// Raises a refused room, or a failed write before, as the failure of a write.
bool HandOffHeldBytes(TextChannel& channel, std::size_t size, std::size_t keep);

/// Sets aside the room for the channel's buffer and `size` bytes of the held
/// file `source` from `offset` on, and hands the writer the buffer and a copy
/// of those bytes behind it, made once `source` holds them, as CopyFromFile
/// would make them. With `second`, the same for it, the room set aside in the
/// order CopyFromFileToBoth writes both. False, as HandOffHeldBytes, when the
/// run's thread is to make them.
bool HandOffHeldCopy(TextChannel& channel, TextChannel* second, TextChannel& source, long offset,
                     std::size_t size);

/// Where the channel's file is written up to by its writer: the bytes before
/// are in the file.
long HeldWrittenUpTo(const TextChannel& channel);

/// Waits until every byte handed to the channel's writer is in its file,
/// before the run's thread writes to the file or reads it; raises the
/// failure of a write, if any.
void WaitForHeldWriter(TextChannel& channel);

/// Raises the failure of a write of the channel's writer that has come back,
/// if any, without waiting.
void RaiseHeldWriteFailure(TextChannel& channel);

/// Where the bytes in flight begin in the file and the buffer holding them
/// (size 0: none).
struct HeldInFlight {
  long From = 0;
  const unsigned char* Bytes = nullptr;
  std::size_t Size = 0;
};
HeldInFlight HeldBytesInFlight(const TextChannel& channel);

/// Waits for every writer (another's copy may read this file) and ends this
/// channel's; the failure of a write of its own, if any.
HeldWriteError StopHeldWriter(TextChannel& channel);

/// A failed write of another held file that has not been raised yet (Error
/// 0: none).
HeldWriteError TakeHeldWriteFailure();

/// Raises `error` as a write of its channel's that failed: a full disk ends
/// the channel, and its bytes are lost.
[[noreturn]] void RaiseHeldError(const HeldWriteError& error);

}  // namespace qp::channel_internal
