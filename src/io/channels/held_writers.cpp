#include "io/channels/held_writers.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "io/base/failure.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp::channel_internal {

namespace {

// A buffer to write, or a copy from another file.
struct Job {
  const unsigned char* Bytes = nullptr;  // nullptr: a copy from Source
  std::size_t Size = 0;
  int Source = -1;
  long Offset = 0;  // in Source
  // The copy waits until the writer of Source has written it up to here.
  HeldWriter* SourceWriter = nullptr;
  long SourceUpTo = 0;
  std::uint16_t Line = 0;
  std::string_view Module;
};

// A buffer in flight and the copies behind it that a file may have waiting.
constexpr std::size_t kJobs = 4;

}  // namespace

// A held file's writer: its thread and what it has to write.
struct HeldWriter {
  TextChannel* Channel = nullptr;
  int Fd = -1;
  std::array<Job, kJobs> Queue{};
  std::size_t First = 0;
  std::size_t Waiting = 0;
  bool Stop = false;
  // A buffer of the run's in flight: its bytes and where they go.
  bool Busy = false;
  const unsigned char* Bytes = nullptr;
  std::size_t Size = 0;
  long From = 0;
  // A write failed: nothing more is written. Failed is its error, until raised.
  bool Broken = false;
  HeldWriteError Failed;
  long Done = 0;     // the file written up to here, when its last job came back
  long Reached = 0;  // the writer thread's own: how far it has written
  long WritebackFrom = 0;
  // The buffer the run does not fill: the one in flight, or free.
  unsigned char* Spare = nullptr;
  std::thread Thread;
};

namespace {

// One lock and one signal for every writer and the run: a copy waits for
// another file's writer, and a file's end for all of them.
struct Shared {
  std::mutex Lock;
  std::condition_variable Changed;
};

// Never destroyed: a thread still waiting at the program's end needs it.
Shared& TheShared() {
  static Shared* shared = new Shared;
  return *shared;
}

// A job's failure: the host's error, and doing what.
struct JobFailure {
  int Error = 0;
  HostAction Action = HostAction::Write;
};

// Writes `size` bytes at `bytes` to the writer's file: 0, or the host's error, negated.
int WriteAll(Host& host, HeldWriter& writer, const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const long written = host.Write(writer.Fd, bytes + done, size - done);
    // A write of nothing finds no room for the bytes.
    if (written == 0) return -ENOSPC;
    if (written < 0) return static_cast<int>(written);
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// The bytes on their way to the disk each chunk, so that the sync before the
// rename waits for the last part only. Only a hint.
void Written(Host& host, HeldWriter& writer, long size) {
  writer.Reached += size;
  if (writer.Reached - writer.WritebackFrom >= kWritebackChunk) {
    host.StartWriteback(writer.Fd, writer.WritebackFrom, writer.Reached - writer.WritebackFrom);
    writer.WritebackFrom = writer.Reached;
  }
}

// The host errors of a copy that the kernel cannot make between two files.
bool CopyUnsupported(long rc) {
  return rc == -EXDEV || rc == -EINVAL || rc == -ENOSYS || rc == -EOPNOTSUPP;
}

// Copies through the writer's own stack what the kernel cannot copy: the
// thread makes nothing on the heap.
JobFailure CopyThroughStack(Host& host, HeldWriter& writer, const Job& job, long offset,
                            std::size_t size) {
  std::array<unsigned char, 65536> bounce;
  while (size > 0) {
    const long got = host.ReadAt(job.Source, bounce.data(), std::min(size, bounce.size()), offset);
    if (got <= 0) return {got == 0 ? EIO : static_cast<int>(-got), HostAction::Read};
    if (const int rc = WriteAll(host, writer, bounce.data(), static_cast<std::size_t>(got));
        rc < 0) {
      return {-rc, HostAction::Write};
    }
    Written(host, writer, got);
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

// Makes `job` as the run's own thread made it before: a buffer written, a
// copy in the kernel where it can be made there, else read and written.
JobFailure RunJob(HeldWriter& writer, const Job& job) {
  Host& host = RealHost();
  if (job.Bytes != nullptr) {
    if (const int rc = WriteAll(host, writer, job.Bytes, job.Size); rc < 0) {
      return {-rc, HostAction::Write};
    }
    Written(host, writer, static_cast<long>(job.Size));
    return {};
  }
  long offset = job.Offset;
  std::size_t size = job.Size;
  while (size > 0) {
    const long copied = host.CopyRange(job.Source, offset, writer.Fd, size);
    if (CopyUnsupported(copied)) return CopyThroughStack(host, writer, job, offset, size);
    // Nothing copied from what the file held: it is shorter than it was.
    if (copied <= 0) return {copied == 0 ? EIO : static_cast<int>(-copied), HostAction::Write};
    Written(host, writer, copied);
    offset += copied;
    size -= static_cast<std::size_t>(copied);
  }
  return {};
}

void RunWriter(HeldWriter* writer) {
  Shared& shared = TheShared();
  std::unique_lock lock(shared.Lock);
  for (;;) {
    shared.Changed.wait(lock, [&] { return writer->Waiting > 0 || writer->Stop; });
    if (writer->Waiting == 0) return;
    const Job job = writer->Queue[writer->First];
    HeldWriter* source = job.SourceWriter;
    if (source != nullptr) {
      shared.Changed.wait(lock, [&] { return source->Done >= job.SourceUpTo || source->Broken; });
      if (source->Done < job.SourceUpTo && !writer->Broken) {
        // The bytes to copy never reached their file: its failure is this one's.
        writer->Broken = true;
        writer->Failed =
            source->Failed.Error != 0
                ? source->Failed
                : HeldWriteError{EIO, HostAction::Write, job.Line, job.Module, source->Channel};
      }
    }
    const bool broken = writer->Broken;
    lock.unlock();
    const JobFailure rc = broken ? JobFailure{} : RunJob(*writer, job);
    lock.lock();
    if (rc.Error != 0) {
      writer->Broken = true;
      writer->Failed = HeldWriteError{rc.Error, rc.Action, job.Line, job.Module, writer->Channel};
    }
    writer->Done = writer->Reached;
    writer->First = (writer->First + 1) % writer->Queue.size();
    --writer->Waiting;
    if (job.Bytes != nullptr) writer->Busy = false;
    shared.Changed.notify_all();
  }
}

// Raises the writer's failure that has not been raised yet, if any; the lock held.
void RaiseFailed(HeldWriter& writer, std::unique_lock<std::mutex>& lock) {
  if (writer.Failed.Error == 0) return;
  const HeldWriteError failed = std::exchange(writer.Failed, {});
  lock.unlock();
  RaiseHeldError(failed);
}

// Puts `job` in the writer's queue once it has room; the lock held.
void Enqueue(HeldWriter& writer, std::unique_lock<std::mutex>& lock, Job job) {
  Shared& shared = TheShared();
  shared.Changed.wait(lock, [&] { return writer.Waiting < writer.Queue.size(); });
  job.Line = CurrentLabel();
  job.Module = CurrentModule();
  writer.Queue[(writer.First + writer.Waiting) % writer.Queue.size()] = job;
  ++writer.Waiting;
}

// Raises the refused room for a write as the failure of that write, as the
// run's thread met it there: a full disk ends the channel, and its bytes are lost.
[[noreturn]] void RaiseRefusedRoom(TextChannel& channel, int error) {
  if (FailureForHostError(HostAction::Write, error) == FailureCode::DiskFull) {
    StopHeldWriter(channel);
    Abandon(channel.Fd);
    Release(channel);
  }
  RaiseHostFailure(HostAction::Write, channel.Name, error);
}

// Sets aside the room for `size` bytes of the channel's file from `at` on,
// before they are written; false where the file system cannot, and the
// channel's writes then stay in the run's thread from here on.
bool Reserve(TextChannel& channel, long at, std::size_t size) {
  if (!channel.Held || !channel.Reserves) return false;
  if (size == 0) return true;
  const int rc = CurrentHost().ReserveSpace(channel.Fd, at, static_cast<long>(size));
  if (rc == -EOPNOTSUPP || rc == -ENOSYS || rc == -EINVAL) {
    channel.Reserves = false;
    if (channel.Writer != nullptr) {
      WaitForHeldWriter(channel);
      if (const HeldWriteError failed = StopHeldWriter(channel); failed.Error != 0) {
        RaiseHeldError(failed);
      }
    }
    return false;
  }
  if (rc < 0) RaiseRefusedRoom(channel, -rc);
  channel.ReservedTo = std::max(channel.ReservedTo, at + static_cast<long>(size));
  return true;
}

// Gives the channel its writer thread, once; false when it is to have none.
bool StartWriter(TextChannel& channel) {
  if (channel.Writer != nullptr) return true;
  if (channel.Spare == nullptr || &CurrentHost() != &RealHost()) return false;
  auto* writer = new HeldWriter;
  writer->Channel = &channel;
  writer->Fd = channel.Fd;
  writer->Done = channel.FileOffset;
  writer->Reached = channel.FileOffset;
  writer->WritebackFrom = channel.WritebackFrom;
  writer->Spare = std::exchange(channel.Spare, nullptr);
  // The run's signals are the run's thread's: the writer takes none of them.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    writer->Thread = std::thread(RunWriter, writer);
  } catch (const std::system_error&) {
    // No thread to be had: the file's writes stay in the run's thread.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    delete writer;
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  channel.Writer = writer;
  return true;
}

// Hands the first `size` bytes of the buffer to the writer once its other
// buffer is free, and gives the channel that one.
void Hand(TextChannel& channel, std::size_t size, std::size_t keep) {
  Shared& shared = TheShared();
  HeldWriter& writer = *channel.Writer;
  {
    std::unique_lock lock(shared.Lock);
    shared.Changed.wait(lock, [&] { return !writer.Busy; });
    if (writer.Failed.Error != 0) {
      // The bytes are lost as those of a write that failed in the run's thread.
      channel.Count = 0;
      RaiseFailed(writer, lock);
    }
    Job job;
    job.Bytes = channel.Buffer;
    job.Size = size;
    Enqueue(writer, lock, job);
    writer.Bytes = channel.Buffer;
    writer.Size = size;
    writer.From = channel.FileOffset;
    writer.Busy = true;
  }
  shared.Changed.notify_all();
  unsigned char* handed = channel.Buffer;
  channel.Buffer = std::exchange(writer.Spare, handed);
  // The writer only reads the bytes it was given; those after them are the run's.
  if (keep > 0) std::memcpy(channel.Buffer, handed + size, keep);
  channel.Count = keep;
  channel.FileOffset += static_cast<long>(size);
}

}  // namespace

void AllowHeldWriter(TextChannel& channel, unsigned char* spare) {
  channel.Reserves = true;
  channel.ReservedTo = channel.FileOffset;
  channel.Spare = spare;
}

void RaiseHeldError(const HeldWriteError& error) {
  TextChannel& channel = *error.Channel;
  const FailureCode code = FailureForHostError(error.Action, error.Error);
  if (error.Action == HostAction::Write && code == FailureCode::DiskFull && channel.Fd >= 0) {
    StopHeldWriter(channel);
    Abandon(channel.Fd);
    Release(channel);
  }
  throw Failure{code, error.Line, error.Module, channel.Name, error.Error};
}

bool HandOffHeldBytes(TextChannel& channel, std::size_t size, std::size_t keep) {
  RaiseHeldWriteFailure(channel);
  if (!Reserve(channel, channel.FileOffset, size) || !StartWriter(channel)) return false;
  Hand(channel, size, keep);
  return true;
}

bool HandOffHeldCopy(TextChannel& channel, TextChannel* second, TextChannel& source, long offset,
                     std::size_t size) {
  RaiseHeldWriteFailure(channel);
  if (second != nullptr) RaiseHeldWriteFailure(*second);
  // The room in the order the run's thread writes: the buffers first, then
  // the copy, for two a buffer full to each in turn.
  if (!Reserve(channel, channel.FileOffset, channel.Count)) return false;
  if (second != nullptr && !Reserve(*second, second->FileOffset, second->Count)) return false;
  const long at = channel.FileOffset + static_cast<long>(channel.Count);
  if (second == nullptr) {
    if (!Reserve(channel, at, size)) return false;
  } else {
    const long second_at = second->FileOffset + static_cast<long>(second->Count);
    for (std::size_t done = 0; done < size;) {
      const std::size_t part = std::min(size - done, channel.Capacity);
      if (!Reserve(channel, at + static_cast<long>(done), part) ||
          !Reserve(*second, second_at + static_cast<long>(done), part)) {
        return false;
      }
      done += part;
    }
  }
  if (!StartWriter(channel) || (second != nullptr && !StartWriter(*second))) return false;
  Shared& shared = TheShared();
  for (TextChannel* to : {&channel, second}) {
    if (to == nullptr) continue;
    if (to->Count > 0) Hand(*to, to->Count, 0);
    {
      std::unique_lock lock(shared.Lock);
      Job job;
      job.Source = source.Fd;
      job.Offset = offset;
      job.Size = size;
      job.SourceWriter = source.Writer;
      job.SourceUpTo = offset + static_cast<long>(size);
      Enqueue(*to->Writer, lock, job);
    }
    shared.Changed.notify_all();
    // Where the next bytes go, once the copy is made: nothing is stored meanwhile.
    to->FileOffset += static_cast<long>(size);
  }
  return true;
}

long HeldWrittenUpTo(const TextChannel& channel) {
  if (channel.Writer == nullptr) return channel.FileOffset;
  std::lock_guard guard(TheShared().Lock);
  return channel.Writer->Done;
}

void WaitForHeldWriter(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  HeldWriter& writer = *channel.Writer;
  Shared& shared = TheShared();
  std::unique_lock lock(shared.Lock);
  shared.Changed.wait(lock, [&] { return writer.Waiting == 0; });
  RaiseFailed(writer, lock);
}

void RaiseHeldWriteFailure(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  std::unique_lock lock(TheShared().Lock);
  RaiseFailed(*channel.Writer, lock);
}

HeldInFlight HeldBytesInFlight(const TextChannel& channel) {
  if (channel.Writer == nullptr) return {};
  const HeldWriter& writer = *channel.Writer;
  std::lock_guard guard(TheShared().Lock);
  if (!writer.Busy) return {};
  return HeldInFlight{writer.From, writer.Bytes, writer.Size};
}

HeldWriteError TakeHeldWriteFailure() {
  std::lock_guard guard(TheShared().Lock);
  for (HeldFile& held : g_held) {
    HeldWriter* writer = held.Channel.Writer;
    if (writer != nullptr && writer->Failed.Error != 0) return std::exchange(writer->Failed, {});
  }
  return {};
}

HeldWriteError StopHeldWriter(TextChannel& channel) {
  HeldWriter* writer = std::exchange(channel.Writer, nullptr);
  if (writer == nullptr) return {};
  Shared& shared = TheShared();
  HeldWriteError failed;
  {
    std::unique_lock lock(shared.Lock);
    // Another file's copy may still read this one: every writer done first.
    shared.Changed.wait(lock, [&] {
      return std::ranges::all_of(g_held,
                                 [&](const HeldFile& held) {
                                   const HeldWriter* other = held.Channel.Writer;
                                   return other == nullptr || other->Waiting == 0;
                                 }) &&
             writer->Waiting == 0;
    });
    failed = std::exchange(writer->Failed, {});
    writer->Stop = true;
  }
  // No thread outlives the files it writes.
  shared.Changed.notify_all();
  writer->Thread.join();
  channel.WritebackFrom = writer->WritebackFrom;
  delete writer;
  return failed;
}

}  // namespace qp::channel_internal
