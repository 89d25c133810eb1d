#include "io/channel_output.h"

#include <atomic>

#include "io/channel_buffers_internal.h"
#include "io/host.h"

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

OutputMark MarkOutput(int number) {
  const TextChannel& channel = OutputChannel(number);
  return OutputMark{&channel, channel.Count, channel.FileOffset};
}

std::string_view OutputSince(int number, const OutputMark& mark) {
  const TextChannel& channel = OutputChannel(number);
  if (&channel != mark.Channel || channel.FileOffset != mark.FileOffset ||
      channel.Count < mark.Count) {
    return {};
  }
  return std::string_view(reinterpret_cast<const char*>(channel.Buffer) + mark.Count,
                          channel.Count - mark.Count);
}

}  // namespace qp
