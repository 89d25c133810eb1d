#include "io/channels/held_writers.h"

#include <pthread.h>
#include <signal.h>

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

// A held file's share of the writer: the buffer in flight, if any.
struct HeldWriter {
  TextChannel* Channel = nullptr;
  int Fd = -1;
  const unsigned char* Bytes = nullptr;
  std::size_t Size = 0;
  long From = 0;
  std::uint16_t Line = 0;
  std::string_view Module;
  bool Busy = false;
  long WritebackFrom = 0;
  // The buffer the run does not fill: the one in flight, or free.
  unsigned char* Spare = nullptr;
};

namespace {

// One thread writes the buffers of every held file in the order they were
// handed over, the order in which the run would have written them itself:
// the write that meets a full disk is the same one, and so is its failure.
struct Writers {
  std::mutex Lock;
  std::condition_variable Changed;
  std::array<HeldWriter*, kHeldLimit> Queue{};
  std::size_t First = 0;
  std::size_t Waiting = 0;
  int Users = 0;
  bool Stop = false;
  // The first write that failed; nothing is written after it.
  HeldWriteError Failed;
  TextChannel* FailedChannel = nullptr;
  Host* WriteHost = nullptr;
  std::thread Thread;
};

// Never destroyed: a thread still waiting at the program's end needs it.
Writers& TheWriters() {
  static Writers* writers = new Writers;
  return *writers;
}

// Writes the job of `writer`: 0, or the host's error, negated.
int WriteJob(Host& host, HeldWriter& writer) {
  std::size_t done = 0;
  while (done < writer.Size) {
    const long written = host.Write(writer.Fd, writer.Bytes + done, writer.Size - done);
    // A write of nothing finds no room for the bytes.
    if (written == 0) return -ENOSPC;
    if (written < 0) return static_cast<int>(written);
    done += static_cast<std::size_t>(written);
  }
  // The bytes on their way to the disk each chunk, so that the sync before
  // the rename waits for the last part only. Only a hint.
  const long end = writer.From + static_cast<long>(writer.Size);
  if (end - writer.WritebackFrom >= kWritebackChunk) {
    host.StartWriteback(writer.Fd, writer.WritebackFrom, end - writer.WritebackFrom);
    writer.WritebackFrom = end;
  }
  return 0;
}

void RunWriters(Writers* writers) {
  std::unique_lock lock(writers->Lock);
  for (;;) {
    writers->Changed.wait(lock, [&] { return writers->Waiting > 0 || writers->Stop; });
    if (writers->Waiting == 0) return;
    HeldWriter* writer = writers->Queue[writers->First];
    const bool failed = writers->Failed.Error != 0;
    lock.unlock();
    const int rc = failed ? 0 : WriteJob(*writers->WriteHost, *writer);
    lock.lock();
    if (rc < 0 && writers->Failed.Error == 0) {
      writers->Failed = HeldWriteError{-rc, writer->Line, writer->Module};
      writers->FailedChannel = writer->Channel;
    }
    writers->First = (writers->First + 1) % writers->Queue.size();
    --writers->Waiting;
    writer->Busy = false;
    writers->Changed.notify_all();
  }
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
  writer->WritebackFrom = channel.WritebackFrom;
  writer->Spare = spare;
  channel.Writer = writer;
}

void RaiseHeldError(TextChannel& channel, const HeldWriteError& error) {
  if (FailureForHostError(HostAction::Write, error.Error) == FailureCode::DiskFull) {
    StopHeldWriter(channel);
    Abandon(channel.Fd);
    Release(channel);
  }
  throw Failure{FailureForHostError(HostAction::Write, error.Error), error.Line, error.Module,
                channel.Name, error.Error};
}

void HandOffHeldBytes(TextChannel& channel, std::size_t size, std::size_t keep) {
  Writers& writers = TheWriters();
  HeldWriter& writer = *channel.Writer;
  {
    auto lock = Idle(writers, writer);
    if (writers.Failed.Error != 0) {
      // The bytes are lost as those of a write that failed in the run's thread.
      channel.Count = 0;
      RaiseFailed(lock);
    }
    writer.Bytes = channel.Buffer;
    writer.Size = size;
    writer.From = channel.FileOffset;
    writer.Line = CurrentLabel();
    writer.Module = CurrentModule();
    writer.Busy = true;
    writers.Queue[(writers.First + writers.Waiting) % writers.Queue.size()] = &writer;
    ++writers.Waiting;
  }
  writers.Changed.notify_all();
  unsigned char* handed = channel.Buffer;
  channel.Buffer = std::exchange(writer.Spare, handed);
  // The writer only reads the bytes it was given; those after them are the run's.
  if (keep > 0) std::memcpy(channel.Buffer, handed + size, keep);
  channel.Count = keep;
  channel.FileOffset += static_cast<long>(size);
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
