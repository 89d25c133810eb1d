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

// A held file's writer: its thread and what it has to write, under its own
// lock. The thread waits on Work for jobs; the run, and another writer's copy
// of this file's bytes, wait on Progress for their end.
struct HeldWriter {
  std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable Progress;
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

// Waits until the writer `source` has written its file up to `upTo`; false
// when a write of its failed before, with its failure in `failed`.
bool SourceWritten(HeldWriter& source, long upTo, const Job& job, HeldWriteError& failed) {
  std::unique_lock lock(source.Lock);
  source.Progress.wait(lock, [&] { return source.Done >= upTo || source.Broken; });
  if (source.Done >= upTo) return true;
  failed = source.Failed.Error != 0
               ? source.Failed
               : HeldWriteError{EIO, HostAction::Write, job.Line, job.Module, source.Channel};
  return false;
}

void RunWriter(HeldWriter* writer) {
  std::unique_lock lock(writer->Lock);
  for (;;) {
    writer->Work.wait(lock, [&] { return writer->Waiting > 0 || writer->Stop; });
    if (writer->Waiting == 0) return;
    const Job job = writer->Queue[writer->First];
    const bool broken = writer->Broken;
    lock.unlock();
    // A copy waits for its bytes: those that never reached their file fail
    // it with that file's write.
    HeldWriteError failed;
    if (!broken && (job.SourceWriter == nullptr ||
                    SourceWritten(*job.SourceWriter, job.SourceUpTo, job, failed))) {
      if (const JobFailure rc = RunJob(*writer, job); rc.Error != 0) {
        failed = HeldWriteError{rc.Error, rc.Action, job.Line, job.Module, writer->Channel};
      }
    }
    lock.lock();
    if (failed.Error != 0) {
      writer->Broken = true;
      writer->Failed = failed;
    }
    writer->Done = writer->Reached;
    writer->First = (writer->First + 1) % writer->Queue.size();
    --writer->Waiting;
    if (job.Bytes != nullptr) writer->Busy = false;
    writer->Progress.notify_all();
  }
}

// Raises the writer's failure that has not been raised yet, if any; the lock held.
void RaiseFailed(HeldWriter& writer, std::unique_lock<std::mutex>& lock) {
  if (writer.Failed.Error == 0) return;
  const HeldWriteError failed = std::exchange(writer.Failed, {});
  lock.unlock();
  RaiseHeldError(failed);
}

// Puts `job` in the writer's queue once it has room; its lock held.
void Enqueue(HeldWriter& writer, std::unique_lock<std::mutex>& lock, Job job) {
  writer.Progress.wait(lock, [&] { return writer.Waiting < writer.Queue.size(); });
  job.Line = CurrentLabel();
  job.Module = CurrentModule();
  writer.Queue[(writer.First + writer.Waiting) % writer.Queue.size()] = job;
  ++writer.Waiting;
}

// Room is set aside this much ahead of the bytes, so that a call sets it
// aside for many blocks; once a file system has no room for that much, only
// the room for each block, as the run's thread would write it.
constexpr long kRoomAhead = 1 << 20;
bool g_exact_room = false;

// What setting room aside came to: 0 (set aside), kNoRoomHere (the file
// system cannot, the writes stay in the run's thread), or the host's refusal
// (negated), with the channel it refused.
constexpr int kNoRoomHere = 1;
struct RoomResult {
  int Rc = 0;
  TextChannel* Refused = nullptr;
};

// Sets aside the room for `size` bytes of the channel's file from `at` on,
// and ahead of them unless only exact room is set aside.
RoomResult SetAside(TextChannel& channel, long at, std::size_t size) {
  if (!channel.Held || !channel.Reserves) return {kNoRoomHere};
  const long end = at + static_cast<long>(size);
  if (end <= channel.ReservedTo) return {};
  const long from = std::max(at, channel.ReservedTo);
  const long to = g_exact_room ? end : std::max(end, from + kRoomAhead);
  const int rc = CurrentHost().ReserveSpace(channel.Fd, from, to - from);
  if (rc == -EOPNOTSUPP || rc == -ENOSYS || rc == -EINVAL) {
    // The channel's writes stay in the run's thread from here on.
    channel.Reserves = false;
    if (channel.Writer != nullptr) {
      WaitForHeldWriter(channel);
      if (const HeldWriteError failed = StopHeldWriter(channel); failed.Error != 0) {
        RaiseHeldError(failed);
      }
    }
    return {kNoRoomHere};
  }
  if (rc < 0) return {rc, &channel};
  channel.ReservedTo = to;
  return {};
}

// Gives back the room set aside ahead of what each held file has been given
// to write, as the run's thread would have taken no more: a truncate to the
// bytes written lets go of the blocks past them.
void GiveBackRoomAhead() {
  for (HeldFile& held : g_held) {
    TextChannel& channel = held.Channel;
    if (!held.InUse || !channel.Reserves || channel.ReservedTo <= channel.FileOffset) continue;
    WaitForHeldWriter(channel);
    if (const int rc = CurrentHost().Truncate(channel.Fd, channel.FileOffset); rc < 0) {
      RaiseWriteFailure(channel, -rc);
    }
    channel.ReservedTo = channel.FileOffset;
  }
}

// Sets aside the room for the ranges that `ranges` gives, calling its
// argument for each in order, before their bytes are handed over. False
// where a file system cannot. A file system that has no room ahead has all
// of it given back, and the exact room set aside again from the first range
// on; a refusal then is the failure of that range's write.
template <typename Ranges>
bool Reserve(const Ranges& ranges) {
  RoomResult result = ranges(SetAside);
  if (result.Rc < 0 && !g_exact_room) {
    g_exact_room = true;
    GiveBackRoomAhead();
    result = ranges(SetAside);
  }
  if (result.Rc < 0) RaiseWriteFailure(*result.Refused, -result.Rc);
  return result.Rc == 0;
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
  HeldWriter& writer = *channel.Writer;
  {
    std::unique_lock lock(writer.Lock);
    writer.Progress.wait(lock, [&] { return !writer.Busy; });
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
  writer.Work.notify_one();
  unsigned char* handed = channel.Buffer;
  channel.Buffer = std::exchange(writer.Spare, handed);
  // The writer only reads the bytes it was given; those after them are the run's.
  if (keep > 0) std::memcpy(channel.Buffer, handed + size, keep);
  channel.Count = keep;
  channel.FileOffset += static_cast<long>(size);
}

}  // namespace

void AllowHeldWriter(TextChannel& channel, unsigned char* spare) {
  // Room ahead again once no other file written aside is open.
  if (std::ranges::none_of(
          g_held, [&](const HeldFile& held) { return held.InUse && &held.Channel != &channel; })) {
    g_exact_room = false;
  }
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
  const bool reserved =
      Reserve([&](auto set_aside) { return set_aside(channel, channel.FileOffset, size); });
  if (!reserved || !StartWriter(channel)) return false;
  Hand(channel, size, keep);
  return true;
}

bool HandOffHeldCopy(TextChannel& channel, TextChannel* second, TextChannel& source, long offset,
                     std::size_t size) {
  RaiseHeldWriteFailure(channel);
  if (second != nullptr) RaiseHeldWriteFailure(*second);
  // The room in the order the run's thread writes: the buffers first, then
  // the copy, for two a buffer full to each in turn.
  const bool reserved = Reserve([&](auto set_aside) {
    RoomResult result = set_aside(channel, channel.FileOffset, channel.Count);
    if (second != nullptr && result.Rc == 0) {
      result = set_aside(*second, second->FileOffset, second->Count);
    }
    const long at = channel.FileOffset + static_cast<long>(channel.Count);
    if (second == nullptr) return result.Rc == 0 ? set_aside(channel, at, size) : result;
    const long second_at = second->FileOffset + static_cast<long>(second->Count);
    for (std::size_t done = 0; done < size && result.Rc == 0;) {
      const std::size_t part = std::min(size - done, channel.Capacity);
      result = set_aside(channel, at + static_cast<long>(done), part);
      if (result.Rc == 0) result = set_aside(*second, second_at + static_cast<long>(done), part);
      done += part;
    }
    return result;
  });
  if (!reserved) return false;
  if (!StartWriter(channel) || (second != nullptr && !StartWriter(*second))) return false;
  for (TextChannel* to : {&channel, second}) {
    if (to == nullptr) continue;
    if (to->Count > 0) Hand(*to, to->Count, 0);
    HeldWriter& writer = *to->Writer;
    {
      std::unique_lock lock(writer.Lock);
      Job job;
      job.Source = source.Fd;
      job.Offset = offset;
      job.Size = size;
      job.SourceWriter = source.Writer;
      job.SourceUpTo = offset + static_cast<long>(size);
      Enqueue(writer, lock, job);
    }
    writer.Work.notify_one();
    // Where the next bytes go, once the copy is made: nothing is stored meanwhile.
    to->FileOffset += static_cast<long>(size);
  }
  return true;
}

long HeldWrittenUpTo(const TextChannel& channel) {
  if (channel.Writer == nullptr) return channel.FileOffset;
  std::lock_guard guard(channel.Writer->Lock);
  return channel.Writer->Done;
}

void WaitForHeldWriter(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  HeldWriter& writer = *channel.Writer;
  std::unique_lock lock(writer.Lock);
  writer.Progress.wait(lock, [&] { return writer.Waiting == 0; });
  RaiseFailed(writer, lock);
}

void RaiseHeldWriteFailure(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  std::unique_lock lock(channel.Writer->Lock);
  RaiseFailed(*channel.Writer, lock);
}

HeldInFlight HeldBytesInFlight(const TextChannel& channel) {
  if (channel.Writer == nullptr) return {};
  HeldWriter& writer = *channel.Writer;
  std::lock_guard guard(writer.Lock);
  if (!writer.Busy) return {};
  return HeldInFlight{writer.From, writer.Bytes, writer.Size};
}

HeldWriteError TakeHeldWriteFailure() {
  for (HeldFile& held : g_held) {
    HeldWriter* writer = held.Channel.Writer;
    if (writer == nullptr) continue;
    std::lock_guard guard(writer->Lock);
    if (writer->Failed.Error != 0) return std::exchange(writer->Failed, {});
  }
  return {};
}

HeldWriteError StopHeldWriter(TextChannel& channel) {
  HeldWriter* writer = channel.Writer;
  if (writer == nullptr) return {};
  // Another file's copy may still read this one: every writer done first.
  for (HeldFile& held : g_held) {
    HeldWriter* other = held.Channel.Writer;
    if (other == nullptr) continue;
    std::unique_lock lock(other->Lock);
    other->Progress.wait(lock, [&] { return other->Waiting == 0; });
  }
  channel.Writer = nullptr;
  HeldWriteError failed;
  {
    std::lock_guard guard(writer->Lock);
    failed = std::exchange(writer->Failed, {});
    writer->Stop = true;
  }
  // No thread outlives the files it writes.
  writer->Work.notify_one();
  writer->Thread.join();
  channel.WritebackFrom = writer->WritebackFrom;
  delete writer;
  return failed;
}

}  // namespace qp::channel_internal
