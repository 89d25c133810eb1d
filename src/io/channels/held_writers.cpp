#include "io/channels/held_writers.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "io/base/failure.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp::channel_internal {

// A held file's share of the writer: the buffer in flight, if any.
struct HeldWriter {
  TextChannel* Channel = nullptr;
  int Fd = -1;
  const unsigned char* Bytes = nullptr;  // the buffer in flight
  std::size_t Size = 0;
  long From = 0;
  bool Busy = false;  // a buffer of the run's in flight
  long Done = 0;      // the file written up to here, when its last job came back
  long Reached = 0;   // the writer thread's own: how far it has written
  long WritebackFrom = 0;
  // The buffer the run does not fill: the one in flight, or free.
  unsigned char* Spare = nullptr;
};

namespace {

// A buffer to write, or a copy from another file, to one file or two.
struct Job {
  HeldWriter* Writer = nullptr;
  HeldWriter* Second = nullptr;          // a copy to both
  const unsigned char* Bytes = nullptr;  // nullptr: a copy from Source
  int Source = -1;
  long Offset = 0;  // in Source
  std::size_t Size = 0;
  std::uint16_t Line = 0;
  std::string_view Module;
};

// One thread writes the buffers and copies of every held file in the order
// they were handed over, the order in which the run would have made them
// itself: the write that meets a full disk is the same one, and so is its
// failure. A file has at most a buffer and a copy waiting, and a copy to
// both is handed over for two files.
struct Writers {
  std::mutex Lock;
  std::condition_variable Changed;
  std::array<Job, 2 * kHeldLimit + 2> Queue{};
  std::size_t First = 0;
  std::size_t Waiting = 0;
  int Users = 0;
  bool Stop = false;
  // The first write that failed; nothing is written after it.
  HeldWriteError Failed;
  TextChannel* FailedChannel = nullptr;
  Host* WriteHost = nullptr;
  // A copy that the kernel cannot make goes through here.
  std::unique_ptr<unsigned char[]> Bounce;
  std::thread Thread;
};

// Never destroyed: a thread still waiting at the program's end needs it.
Writers& TheWriters() {
  static Writers* writers = new Writers;
  return *writers;
}

// A job's failure: the host's error, and whose file and doing what.
struct JobFailure {
  int Error = 0;
  HostAction Action = HostAction::Write;
  HeldWriter* Writer = nullptr;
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

// Makes `job` as the run's own thread made it before: a buffer written, a
// copy in the kernel where it can be made there, else read a buffer full at
// a time and written, to both files in turn for a copy to both.
JobFailure RunJob(Writers& writers, const Job& job) {
  Host& host = *writers.WriteHost;
  if (job.Bytes != nullptr) {
    if (const int rc = WriteAll(host, *job.Writer, job.Bytes, job.Size); rc < 0) {
      return {-rc, HostAction::Write, job.Writer};
    }
    Written(host, *job.Writer, static_cast<long>(job.Size));
    return {};
  }
  long offset = job.Offset;
  std::size_t size = job.Size;
  bool in_kernel = job.Second == nullptr;
  while (size > 0) {
    long copied = in_kernel ? host.CopyRange(job.Source, offset, job.Writer->Fd, size) : 0;
    if (in_kernel && CopyUnsupported(copied)) in_kernel = false;
    if (!in_kernel) {
      const long got =
          host.ReadAt(job.Source, writers.Bounce.get(), std::min(size, kHeldCapacity), offset);
      if (got <= 0) return {got == 0 ? EIO : static_cast<int>(-got), HostAction::Read, job.Writer};
      for (HeldWriter* writer : {job.Writer, job.Second}) {
        if (writer == nullptr) continue;
        if (const int rc =
                WriteAll(host, *writer, writers.Bounce.get(), static_cast<std::size_t>(got));
            rc < 0) {
          return {-rc, HostAction::Write, writer};
        }
        Written(host, *writer, got);
      }
      copied = got;
    } else if (copied <= 0) {
      // Nothing copied from what the file held: it is shorter than it was.
      return {copied == 0 ? EIO : static_cast<int>(-copied), HostAction::Write, job.Writer};
    } else {
      Written(host, *job.Writer, copied);
    }
    offset += copied;
    size -= static_cast<std::size_t>(copied);
  }
  return {};
}

void RunWriters(Writers* writers) {
  std::unique_lock lock(writers->Lock);
  for (;;) {
    writers->Changed.wait(lock, [&] { return writers->Waiting > 0 || writers->Stop; });
    if (writers->Waiting == 0) return;
    const Job job = writers->Queue[writers->First];
    const bool failed = writers->Failed.Error != 0;
    lock.unlock();
    const JobFailure rc = failed ? JobFailure{} : RunJob(*writers, job);
    lock.lock();
    if (rc.Error != 0 && writers->Failed.Error == 0) {
      writers->Failed = HeldWriteError{rc.Error, rc.Action, job.Line, job.Module};
      writers->FailedChannel = rc.Writer->Channel;
    }
    for (HeldWriter* writer : {job.Writer, job.Second}) {
      if (writer != nullptr) writer->Done = writer->Reached;
    }
    writers->First = (writers->First + 1) % writers->Queue.size();
    --writers->Waiting;
    if (job.Bytes != nullptr) job.Writer->Busy = false;
    writers->Changed.notify_all();
  }
}

// Puts `job` in the queue; the lock held.
void Enqueue(Writers& writers, Job job) {
  job.Line = CurrentLabel();
  job.Module = CurrentModule();
  writers.Queue[(writers.First + writers.Waiting) % writers.Queue.size()] = job;
  ++writers.Waiting;
}

// Waits until `writer` has no buffer in flight; the lock held.
std::unique_lock<std::mutex> Idle(Writers& writers, HeldWriter& writer) {
  std::unique_lock lock(writers.Lock);
  writers.Changed.wait(lock, [&] { return !writer.Busy; });
  return lock;
}

// Waits until every buffer handed over is written, those of the other files
// too: a write of the run's own thread comes after them all, as it did when
// the run wrote them itself. The lock held.
std::unique_lock<std::mutex> AllWritten(Writers& writers) {
  std::unique_lock lock(writers.Lock);
  writers.Changed.wait(lock, [&] { return writers.Waiting == 0; });
  return lock;
}

// Raises the first failed write, if any, as the write of its own file.
void RaiseFailed(std::unique_lock<std::mutex>& lock) {
  Writers& writers = TheWriters();
  if (writers.Failed.Error == 0) return;
  const HeldWriteError failed = std::exchange(writers.Failed, {});
  TextChannel* channel = std::exchange(writers.FailedChannel, nullptr);
  lock.unlock();
  RaiseHeldError(*channel, failed);
}

}  // namespace

void StartHeldWriter(TextChannel& channel, unsigned char* spare) {
  if (&CurrentHost() != &RealHost() || spare == nullptr) return;
  Writers& writers = TheWriters();
  if (writers.Users == 0) {
    writers.WriteHost = &CurrentHost();
    if (!writers.Bounce)
      writers.Bounce = std::make_unique_for_overwrite<unsigned char[]>(kHeldCapacity);
    writers.Stop = false;
    writers.Failed = {};
    writers.FailedChannel = nullptr;
    // The run's signals are the run's thread's: the writer takes none of them.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      writers.Thread = std::thread(RunWriters, &writers);
    } catch (const std::system_error&) {
      // No thread to be had: the file's writes stay in the run's thread.
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ++writers.Users;
  auto* writer = new HeldWriter;
  writer->Channel = &channel;
  writer->Fd = channel.Fd;
  writer->Done = channel.FileOffset;
  writer->Reached = channel.FileOffset;
  writer->WritebackFrom = channel.WritebackFrom;
  writer->Spare = spare;
  channel.Writer = writer;
}

void RaiseHeldError(TextChannel& channel, const HeldWriteError& error) {
  const FailureCode code = FailureForHostError(error.Action, error.Error);
  if (error.Action == HostAction::Write && code == FailureCode::DiskFull) {
    StopHeldWriter(channel);
    Abandon(channel.Fd);
    Release(channel);
  }
  throw Failure{code, error.Line, error.Module, channel.Name, error.Error};
}

void HandOffHeldBytes(TextChannel& channel, std::size_t size, std::size_t keep) {
  Writers& writers = TheWriters();
  HeldWriter& writer = *channel.Writer;
  {
    auto lock = Idle(writers, writer);
    writers.Changed.wait(lock, [&] { return writers.Waiting < writers.Queue.size(); });
    if (writers.Failed.Error != 0) {
      // The bytes are lost as those of a write that failed in the run's thread.
      channel.Count = 0;
      RaiseFailed(lock);
    }
    writer.Bytes = channel.Buffer;
    writer.Size = size;
    writer.From = channel.FileOffset;
    writer.Busy = true;
    Job job;
    job.Writer = &writer;
    job.Bytes = channel.Buffer;
    job.Size = size;
    Enqueue(writers, job);
  }
  writers.Changed.notify_all();
  unsigned char* handed = channel.Buffer;
  channel.Buffer = std::exchange(writer.Spare, handed);
  // The writer only reads the bytes it was given; those after them are the run's.
  if (keep > 0) std::memcpy(channel.Buffer, handed + size, keep);
  channel.Count = keep;
  channel.FileOffset += static_cast<long>(size);
}

void HandOffHeldCopy(TextChannel& channel, TextChannel* second, int fd, long offset,
                     std::size_t size) {
  Writers& writers = TheWriters();
  {
    std::unique_lock lock(writers.Lock);
    // Room for the job: every file's buffer and a copy may wait.
    writers.Changed.wait(lock, [&] { return writers.Waiting + 1 < writers.Queue.size(); });
    RaiseFailed(lock);
    Job job;
    job.Writer = channel.Writer;
    job.Second = second != nullptr ? second->Writer : nullptr;
    job.Source = fd;
    job.Offset = offset;
    job.Size = size;
    Enqueue(writers, job);
  }
  writers.Changed.notify_all();
  for (TextChannel* to : {&channel, second}) {
    if (to == nullptr) continue;
    // Where the next bytes go, once the copy is made: nothing is stored meanwhile.
    to->FileOffset += static_cast<long>(size);
  }
}

long HeldWrittenUpTo(const TextChannel& channel) {
  if (channel.Writer == nullptr) return channel.FileOffset;
  std::lock_guard guard(TheWriters().Lock);
  return channel.Writer->Done;
}

void WaitForHeldWriter(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  auto lock = AllWritten(TheWriters());
  RaiseFailed(lock);
}

void RaiseHeldWriteFailure(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  std::unique_lock lock(TheWriters().Lock);
  RaiseFailed(lock);
}

HeldInFlight HeldBytesInFlight(const TextChannel& channel) {
  if (channel.Writer == nullptr) return {};
  const HeldWriter& writer = *channel.Writer;
  std::lock_guard guard(TheWriters().Lock);
  if (!writer.Busy) return {};
  return HeldInFlight{writer.From, writer.Bytes, writer.Size};
}

HeldWriteError TakeHeldWriteFailure(TextChannel*& channel) {
  Writers& writers = TheWriters();
  std::lock_guard guard(writers.Lock);
  channel = std::exchange(writers.FailedChannel, nullptr);
  return std::exchange(writers.Failed, {});
}

HeldWriteError StopHeldWriter(TextChannel& channel) {
  HeldWriter* writer = std::exchange(channel.Writer, nullptr);
  if (writer == nullptr) return {};
  Writers& writers = TheWriters();
  HeldWriteError failed;
  bool last = false;
  {
    auto lock = AllWritten(writers);
    // A failure of this file's is given back; another file's stays to be raised.
    if (writers.FailedChannel == &channel) {
      failed = std::exchange(writers.Failed, {});
      writers.FailedChannel = nullptr;
    }
    last = --writers.Users == 0;
    if (last) writers.Stop = true;
  }
  if (last) {
    // No thread outlives the files it writes.
    writers.Changed.notify_all();
    writers.Thread.join();
  }
  channel.WritebackFrom = writer->WritebackFrom;
  delete writer;
  return failed;
}

}  // namespace qp::channel_internal
