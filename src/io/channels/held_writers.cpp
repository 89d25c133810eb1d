#include "io/channels/held_writers.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "io/base/failure.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp::channel_internal {

struct HeldWriter {
  Host* WriteHost = nullptr;
  int Fd = -1;
  std::mutex Lock;
  std::condition_variable Changed;
  // The job: Size bytes at Bytes, written from From on; Busy until done.
  const unsigned char* Bytes = nullptr;
  std::size_t Size = 0;
  long From = 0;
  std::uint16_t Line = 0;
  std::string_view Module;
  bool Busy = false;
  bool Stop = false;
  HeldWriteError Failed;
  long WritebackFrom = 0;
  // The buffer the run does not fill: the one in flight, or free.
  unsigned char* Spare = nullptr;
  std::thread Thread;
};

namespace {

void WriteJob(HeldWriter& writer, const unsigned char* bytes, std::size_t size, long from) {
  Host& host = *writer.WriteHost;
  std::size_t done = 0;
  int rc = 0;
  while (done < size) {
    const long written = host.Write(writer.Fd, bytes + done, size - done);
    // A write of nothing finds no room for the bytes.
    if (written <= 0) {
      rc = written == 0 ? -ENOSPC : static_cast<int>(written);
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  std::lock_guard guard(writer.Lock);
  if (rc < 0 && writer.Failed.Error == 0) {
    writer.Failed = HeldWriteError{-rc, writer.Line, writer.Module};
  }
  if (rc == 0) {
    // The bytes on their way to the disk each chunk, so that the sync
    // before the rename waits for the last part only.
    const long end = from + static_cast<long>(size);
    if (end - writer.WritebackFrom >= kWritebackChunk) {
      host.StartWriteback(writer.Fd, writer.WritebackFrom, end - writer.WritebackFrom);
      writer.WritebackFrom = end;
    }
  }
}

void RunWriter(HeldWriter* writer) {
  std::unique_lock lock(writer->Lock);
  for (;;) {
    writer->Changed.wait(lock, [&] { return writer->Busy || writer->Stop; });
    if (!writer->Busy) return;
    const unsigned char* bytes = writer->Bytes;
    const std::size_t size = writer->Size;
    const long from = writer->From;
    const bool failed = writer->Failed.Error != 0;
    lock.unlock();
    // After a failed write the file is given up: nothing more goes to it.
    if (!failed) WriteJob(*writer, bytes, size, from);
    lock.lock();
    writer->Busy = false;
    writer->Changed.notify_all();
  }
}

// Waits until the writer is idle; its lock held.
std::unique_lock<std::mutex> Idle(HeldWriter& writer) {
  std::unique_lock lock(writer.Lock);
  writer.Changed.wait(lock, [&] { return !writer.Busy; });
  return lock;
}

}  // namespace

void StartHeldWriter(TextChannel& channel, unsigned char* spare) {
  if (&CurrentHost() != &RealHost() || spare == nullptr) return;
  auto* writer = new HeldWriter;
  writer->WriteHost = &CurrentHost();
  writer->Fd = channel.Fd;
  writer->WritebackFrom = channel.WritebackFrom;
  writer->Spare = spare;
  // The run's signals are the run's thread's: the writer takes none of them.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    writer->Thread = std::thread(RunWriter, writer);
  } catch (const std::system_error&) {
    // No thread to be had: the channel's writes stay in the run's thread.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    delete writer;
    return;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
  HeldWriter& writer = *channel.Writer;
  {
    auto lock = Idle(writer);
    if (const HeldWriteError failed = std::exchange(writer.Failed, {}); failed.Error != 0) {
      // Given up like the file of a write that failed in the run's thread.
      lock.unlock();
      channel.Count = 0;
      RaiseHeldError(channel, failed);
    }
    writer.Bytes = channel.Buffer;
    writer.Size = size;
    writer.From = channel.FileOffset;
    writer.Line = CurrentLabel();
    writer.Module = CurrentModule();
    writer.Busy = true;
  }
  writer.Changed.notify_all();
  unsigned char* handed = channel.Buffer;
  channel.Buffer = std::exchange(writer.Spare, handed);
  // The writer only reads the bytes it was given; those after them are the run's.
  if (keep > 0) std::memcpy(channel.Buffer, handed + size, keep);
  channel.Count = keep;
  channel.FileOffset += static_cast<long>(size);
}

void WaitForHeldWriter(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  HeldWriter& writer = *channel.Writer;
  auto lock = Idle(writer);
  if (const HeldWriteError failed = std::exchange(writer.Failed, {}); failed.Error != 0) {
    lock.unlock();
    RaiseHeldError(channel, failed);
  }
}

void RaiseHeldWriteFailure(TextChannel& channel) {
  if (channel.Writer == nullptr) return;
  HeldWriter& writer = *channel.Writer;
  std::unique_lock lock(writer.Lock);
  if (const HeldWriteError failed = std::exchange(writer.Failed, {}); failed.Error != 0) {
    lock.unlock();
    RaiseHeldError(channel, failed);
  }
}

HeldInFlight HeldBytesInFlight(const TextChannel& channel) {
  if (channel.Writer == nullptr) return {};
  HeldWriter& writer = *channel.Writer;
  std::lock_guard guard(writer.Lock);
  if (!writer.Busy) return {};
  return HeldInFlight{writer.From, writer.Bytes, writer.Size};
}

HeldWriteError StopHeldWriter(TextChannel& channel) {
  HeldWriter* writer = std::exchange(channel.Writer, nullptr);
  if (writer == nullptr) return {};
  HeldWriteError failed;
  {
    auto lock = Idle(*writer);
    failed = writer->Failed;
    writer->Stop = true;
  }
  writer->Changed.notify_all();
  writer->Thread.join();
  // The writeback the writer last started goes on from where it was.
  channel.WritebackFrom = writer->WritebackFrom;
  delete writer;
  return failed;
}

}  // namespace qp::channel_internal
