#include "io/channels/channel_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "io/channels/channel_buffers_internal.h"
#include "io/channels/held_writers.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {

using namespace channel_internal;

void WriteChannelBuffersForExit() {
  Host& host = CurrentHost();
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    TextChannel& channel = ChannelFor(number);
    // A file written aside is given up on the way out: nothing of it is written.
    if (!channel.IsOpen || channel.Mode == ChannelMode::Input || channel.Held) continue;
    std::size_t count = channel.Count;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Whole lines only: a line cut short would run into the next run's first.
    while (count > 0 && channel.Buffer[count - 1] != kLF) --count;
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
  // The log's lines on the disk before the program ends.
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    const TextChannel& channel = ChannelFor(number);
    if (channel.IsOpen && channel.Mode == ChannelMode::Append && !channel.Held) {
      host.SyncData(channel.Fd);
    }
  }
}

void PrintText(int number, std::string_view text) {
  TextChannel& channel = OutputChannel(number);
  StoreBytes(channel, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void TabTo(int number, int n) {
  TextChannel& channel = OutputChannel(number);
  const long target = TabTarget(n);
  long column = channel.Column;
  if (column > target) {
    StoreLineEnd(channel);
    column = 0;
  }
  StoreBlanks(channel, static_cast<std::size_t>(target - column));
}

void EndLine(int number) { StoreLineEnd(OutputChannel(number)); }

int ChannelColumn(int number) { return OutputChannel(number).Column; }

void PrintText(PrintedText& out, std::string_view text) {
  out.Bytes += text;
  out.Column =
      ColumnAfter(out.Column, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void TabTo(PrintedText& out, int n) {
  const long target = TabTarget(n);
  long column = out.Column;
  if (column > target) {
    EndLine(out);
    column = 0;
  }
  out.Bytes.append(static_cast<std::size_t>(target - column), ' ');
  out.Column = static_cast<std::uint8_t>(target);
}

void EndLine(PrintedText& out) {
  out.Bytes += "\r\n";
  out.Column = 0;
}

OutputMark MarkOutput(int number) {
  const TextChannel& channel = OutputChannel(number);
  return OutputMark{&channel, channel.FileOffset + static_cast<long>(channel.Count),
                    channel.Column};
}

bool KeepOutputSince(int number, const OutputMark& mark, KeptOutput& kept) {
  const TextChannel& channel = OutputChannel(number);
  const long at = channel.FileOffset + static_cast<long>(channel.Count);
  if (!channel.Held || &channel != mark.Channel || at < mark.At) return false;
  kept = KeptOutput{
      &channel,    channel.Device, channel.Inode, mark.At, static_cast<std::size_t>(at - mark.At),
      mark.Column, channel.Column};
  return true;
}

namespace {

// The file written aside that holds the bytes `kept`, when `output` may print
// them: the file still open, its bytes all stored, and `output`, another
// channel, in the column they began in. Its slot, and its file, may be
// another's by now.
TextChannel* KeptSource(const TextChannel& output, const KeptOutput& kept) {
  TextChannel* source = nullptr;
  for (HeldFile& held : g_held) {
    if (held.InUse && &held.Channel == kept.Channel) source = &held.Channel;
  }
  if (source == nullptr || source == &output || source->Fd < 0 || source->Device != kept.Device ||
      source->Inode != kept.Inode || output.Column != kept.StartColumn) {
    return nullptr;
  }
  const long end = kept.From + static_cast<long>(kept.Size);
  if (end > source->FileOffset + static_cast<long>(source->Count)) return nullptr;
  return source;
}

// Stores the `size` bytes of the held file `source` from `from` on, below
// its buffer, as CopyFromFile from its file would: those that its writer
// still has in flight come from the buffer they are written from, and where
// the bytes do not fit the buffer, the writer copies them after the buffer.
void CopyFromKept(TextChannel& output, TextChannel& source, long from, std::size_t size) {
  // A write that failed before is the failure, as it was in the run's thread.
  RaiseHeldWriteFailure(source);
  if (size > output.Capacity - output.Count) {
    if (HandOffHeldCopy(output, nullptr, source, from, size)) return;
    WaitForHeldWriter(source);
    CopyFromFile(output, source.Fd, from, size);
    return;
  }
  const long end = from + static_cast<long>(size);
  const HeldInFlight flight = HeldBytesInFlight(source);
  const long written = HeldWrittenUpTo(source);
  const bool in_memory = flight.Size > 0 && end <= flight.From + static_cast<long>(flight.Size) &&
                         end > flight.From && written >= std::min(end, flight.From);
  if (!in_memory) {
    if (written < end) WaitForHeldWriter(source);
    CopyFromFile(output, source.Fd, from, size);
    return;
  }
  Host& host = CurrentHost();
  for (const long file_end = std::min(end, flight.From); from < file_end;) {
    const long got = host.ReadAt(source.Fd, output.Buffer + output.Count,
                                 static_cast<std::size_t>(file_end - from), from);
    if (got < 0) RaiseHostFailure(HostAction::Read, output.Name, static_cast<int>(-got));
    if (got == 0) RaiseHostFailure(HostAction::Read, output.Name, EIO);
    std::atomic_signal_fence(std::memory_order_release);
    output.Count += static_cast<std::size_t>(got);
    from += got;
  }
  const auto rest = static_cast<std::size_t>(end - from);
  std::memcpy(output.Buffer + output.Count, flight.Bytes + (from - flight.From), rest);
  std::atomic_signal_fence(std::memory_order_release);
  output.Count += rest;
  if (output.Count > PrintLimit(output)) WriteHeldBlocks(output);
}

}  // namespace

bool PrintKeptOutput(int number, const KeptOutput& kept) {
  TextChannel& output = OutputChannel(number);
  TextChannel* source = KeptSource(output, kept);
  if (source == nullptr) return false;
  const long end = kept.From + static_cast<long>(kept.Size);
  long from = kept.From;
  if (from < source->FileOffset) {
    const long size = std::min(end, source->FileOffset) - from;
    CopyFromKept(output, *source, from, static_cast<std::size_t>(size));
    from += size;
  }
  if (from < end) {
    StoreBytes(output, source->Buffer + (from - source->FileOffset),
               static_cast<std::size_t>(end - from));
  }
  output.Column = kept.EndColumn;
  return true;
}

bool PrintKeptOutputOnBoth(int first, int second, const KeptOutput& kept) {
  TextChannel& one = OutputChannel(first);
  TextChannel& other = OutputChannel(second);
  TextChannel* source = KeptSource(one, kept);
  if (source == nullptr || &one == &other || KeptSource(other, kept) != source) return false;
  const long end = kept.From + static_cast<long>(kept.Size);
  long from = kept.From;
  if (from < source->FileOffset) {
    const auto size = static_cast<std::size_t>(std::min(end, source->FileOffset) - from);
    if (!one.Held || !other.Held ||
        (size <= one.Capacity - one.Count && size <= other.Capacity - other.Count)) {
      CopyFromKept(one, *source, from, size);
      CopyFromKept(other, *source, from, size);
    } else if (!HandOffHeldCopy(one, &other, *source, from, size)) {
      // The run's thread makes what the writers would have made.
      WaitForHeldWriter(*source);
      CopyFromFileToBoth(one, other, source->Fd, from, size);
    }
    from += static_cast<long>(size);
  }
  if (from < end) {
    for (TextChannel* output : {&one, &other}) {
      StoreBytes(*output, source->Buffer + (from - source->FileOffset),
                 static_cast<std::size_t>(end - from));
    }
  }
  one.Column = kept.EndColumn;
  other.Column = kept.EndColumn;
  return true;
}

}  // namespace qp
