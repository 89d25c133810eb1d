#include "io/channels/channel_input.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/base/failure.h"
#include "io/channels/channel_buffers_internal.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {

using namespace channel_internal;

namespace {

// What the line rules must look at, byte by byte: kLineEnd for CR, LF, NUL
// and Ctrl-Z; otherwise how far the byte moves the column (1 from blank on,
// 0 for the other control bytes).
constexpr unsigned char kLineEnd = 2;
constexpr std::array<unsigned char, 256> kLineClass = [] {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = byte >= kBlank ? 1 : 0;
  table[kCR] = table[kLF] = table[0] = table[kCtrlZ] = kLineEnd;
  return table;
}();

#if defined(__SSE2__)
// The bytes below 32 of `chunk` (every byte the line rules look at is one),
// as the low 16 bits: one unsigned minimum and one compare.
inline unsigned ControlBits(__m128i chunk) {
  const __m128i lowest = _mm_min_epu8(chunk, _mm_set1_epi8(kBlank - 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lowest, chunk)));
}

// Where in `bytes` the first byte that the line rules look at lies, of the
// control bytes that `controls` flags; false when none of them is one (a
// tab, an escape).
inline bool FirstLineEnd(const unsigned char* bytes, unsigned controls, std::size_t& at) {
  for (; controls != 0; controls &= controls - 1) {
    const std::size_t next = static_cast<std::size_t>(std::countr_zero(controls));
    if (kLineClass[bytes[next]] == kLineEnd) {
      at = next;
      return true;
    }
  }
  return false;
}
#endif

// How many of the `size` bytes at `bytes` come before the first that the line
// rules look at (CR, LF, NUL, Ctrl-Z), sixteen or 32 at a time; each is
// copied to `copy` when it is given, which has room for `size` bytes.
std::size_t LineRun(const unsigned char* bytes, std::size_t size, unsigned char* copy) {
  std::size_t run = 0;
#if defined(__SSE2__)
  // Copied whole: what lies past the run is scratch room, overwritten next.
  for (; run + 32 <= size; run += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + run));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + run + 16));
    if (copy != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + run), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + run + 16), high);
    }
    const unsigned controls = ControlBits(low) | ControlBits(high) << 16;
    std::size_t at = 0;
    if (controls != 0 && FirstLineEnd(bytes + run, controls, at)) return run + at;
  }
  for (; run + 16 <= size; run += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + run));
    if (copy != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + run), chunk);
    const unsigned controls = ControlBits(chunk);
    std::size_t at = 0;
    if (controls != 0 && FirstLineEnd(bytes + run, controls, at)) return run + at;
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    using Chunk = unsigned char __attribute__((vector_size(16)));
    for (; run + sizeof(Chunk) <= size; run += sizeof(Chunk)) {
      Chunk chunk;
      std::memcpy(&chunk, bytes + run, sizeof chunk);
      // Copied whole: what lies past the run is scratch room, overwritten next.
      if (copy != nullptr) std::memcpy(copy + run, &chunk, sizeof chunk);
      const Chunk ends = (chunk == kCR) | (chunk == kLF) | (chunk == 0) | (chunk == kCtrlZ);
      std::uint64_t halves[2];
      std::memcpy(halves, &ends, sizeof halves);
      if (halves[0] != 0) return run + static_cast<std::size_t>(std::countr_zero(halves[0])) / 8;
      if (halves[1] != 0) {
        return run + 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
      }
    }
  }
#endif
  for (; run < size && kLineClass[bytes[run]] != kLineEnd; ++run) {
    if (copy != nullptr) copy[run] = bytes[run];
  }
  return run;
}

// The bytes below 32 (control bytes) of the eight in `word`, as their top
// bits. A borrow may flag a byte of higher order than a control byte, never
// one of lower: the lowest-order flag is exact.
constexpr std::uint64_t ControlBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  return (word - kOnes * kBlank) & ~word & (kOnes * 0x80);
}

// Where the data from `offset` on begin in a file with holes, with
// `dataEnd` set to where they end; -1 when only a hole follows, or nothing.
// A host that cannot tell makes the rest one run of data. Moves the file
// position.
long NextData(const TextChannel& channel, std::uint64_t offset, std::uint64_t& dataEnd) {
  Host& host = CurrentHost();
  dataEnd = UINT64_MAX;
  const long data = host.Seek(channel.Fd, static_cast<long>(offset), SEEK_DATA);
  if (data == -ENXIO) return -1;
  if (data < 0) return static_cast<long>(offset);
  const long hole = host.Seek(channel.Fd, data, SEEK_HOLE);
  if (hole > data) dataEnd = static_cast<std::uint64_t>(hole);
  return data;
}

// Puts the file position at `offset`, after NextData moved it.
void SeekBack(const TextChannel& channel, std::uint64_t offset) {
  const long at = CurrentHost().Seek(channel.Fd, static_cast<long>(offset), SEEK_SET);
  if (at < 0) RaiseHostFailure(HostAction::Read, channel.Name, static_cast<int>(-at));
}

// Steps over the hole that the reading of a file with holes has come to:
// its bytes, NULs that every reader drops, stand in `into` as one NUL, which
// the readers take as they take a run of them. True when there was one.
bool SkipHole(TextChannel& channel, unsigned char* into) {
  if (!channel.Sparse || channel.ReadSoFar < channel.DataEnd) return false;
  const long data = NextData(channel, channel.ReadSoFar, channel.DataEnd);
  std::uint64_t next =
      data < 0 ? std::max(channel.ReadSoFar, channel.OpenedSize) : static_cast<std::uint64_t>(data);
  if (channel.SizeLimited) next = std::min(next, channel.OpenedSize);
  SeekBack(channel, next);
  if (next <= channel.ReadSoFar) return false;
  *into = 0;
  channel.ReadSoFar = next;
  return true;
}

// Reads up to `wanted` bytes of the file into `into`, or the one NUL that
// stands for a hole; how many bytes it placed (0 at the end of the file).
std::size_t ReadBlock(TextChannel& channel, unsigned char* into, std::size_t wanted) {
  if (SkipHole(channel, into)) return 1;
  const long got = CurrentHost().Read(channel.Fd, into, wanted);
  if (got < 0) RaiseHostFailure(HostAction::Read, channel.Name, static_cast<int>(-got));
  channel.ReadSoFar += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

// Reads the next block; false at the end of the file.
bool FillBuffer(TextChannel& channel) {
  // A read that came short at the size the file had when opened has met the
  // end: no further read is spent to hear so.
  const bool at_end = (channel.SizeKnown || channel.SizeLimited) &&
                      channel.ReadSoFar >= channel.OpenedSize &&
                      (channel.SizeLimited || channel.Count < kReadBufferSize);
  std::size_t wanted = kReadBufferSize;
  if (channel.SizeLimited && channel.OpenedSize - channel.ReadSoFar < wanted) {
    wanted = static_cast<std::size_t>(channel.OpenedSize - channel.ReadSoFar);
  }
  const std::size_t got = at_end ? 0 : ReadBlock(channel, channel.Buffer, wanted);
  channel.Position = 0;
  channel.Count = got;
  if (got == 0) {
    channel.EndOfData = true;
    return false;
  }
  if (channel.Ends == LineEnds::Undecided) NoteLineEnds(channel);
  return true;
}

// The next data byte without consuming it, or kNoByte at the end of data.
int PeekByte(TextChannel& channel) {
  if (channel.EndOfData) return kNoByte;
  if (channel.Position == channel.Count && !FillBuffer(channel)) return kNoByte;
  const unsigned char byte = channel.Buffer[channel.Position];
  if (byte == kCtrlZ) {
    channel.EndOfData = true;
    return kNoByte;
  }
  return byte;
}

void SkipByte(TextChannel& channel) { ++channel.Position; }

bool IsLinuxText(const TextChannel& channel) { return channel.Ends == LineEnds::Linux; }

// Consumes a LF that follows a consumed CR.
void SkipLineFeed(TextChannel& channel) {
  if (PeekByte(channel) == kLF) SkipByte(channel);
}

// How many more bytes a field may take; its bytes, NULs aside, are counted
// as they are consumed, and one past the last fails as a text too long.
struct FieldBudget {
  std::size_t Left;

  void Count() {
    if (Left == 0) RaiseFailure(FailureCode::OutOfStringSpace);
    --Left;
  }
};

std::string QuotedValue(TextChannel& channel, FieldBudget& budget) {
  std::string value;
  SkipByte(channel);  // the opening quote
  for (int byte = PeekByte(channel); byte != kNoByte; byte = PeekByte(channel)) {
    SkipByte(channel);
    if (byte == kQuote) break;
    if (byte != 0) {
      budget.Count();
      value.push_back(static_cast<char>(byte));
    }
  }
  while (PeekByte(channel) == kBlank) {
    budget.Count();
    SkipByte(channel);
  }
  const int next = PeekByte(channel);
  if (next == kComma) {
    SkipByte(channel);
  } else if (next == kCR) {
    SkipByte(channel);
    SkipLineFeed(channel);
  } else if (next == kLF && IsLinuxText(channel)) {
    SkipByte(channel);
  }
  return value;
}

std::string UnquotedValue(TextChannel& channel, FieldBudget& budget) {
  std::string collected;
  bool after_line_feed = false;
  for (int byte = PeekByte(channel); byte != kNoByte; byte = PeekByte(channel)) {
    SkipByte(channel);
    if (byte == kComma) break;
    if (byte == kCR) {
      if (after_line_feed) {
        // A bare LF line end runs on into the next line.
        after_line_feed = false;
        continue;
      }
      SkipLineFeed(channel);
      break;
    }
    if (byte == kLF) {
      if (IsLinuxText(channel)) break;
      budget.Count();
      after_line_feed = true;
      continue;
    }
    after_line_feed = false;
    if (byte != 0) {
      budget.Count();
      collected.push_back(static_cast<char>(byte));
    }
  }

  std::size_t start = 0;
  while (start < collected.size() && (collected[start] == ' ' || collected[start] == kTab)) ++start;
  if (start < collected.size() && collected[start] == '"') {
    const std::size_t close = collected.find('"', start + 1);
    const std::size_t end = close == std::string::npos ? collected.size() : close;
    return collected.substr(start + 1, end - start - 1);
  }
  std::size_t end = collected.size();
  while (end > start && collected[end - 1] == ' ') --end;
  return collected.substr(start, end - start);
}

// UnquotedValue for the usual field, taken whole from the buffer: one that
// ends there in a comma or a line end and holds no NUL, Ctrl-Z or LF that
// the line rules keep. False, with nothing consumed, for any other.
bool PlainUnquotedValue(TextChannel& channel, FieldBudget& budget, std::string& value) {
  const unsigned char* bytes = channel.Buffer + channel.Position;
  const std::size_t available = channel.Count - channel.Position;
  const std::size_t run = LineRun(bytes, available, nullptr);
  if (run == available) return false;
  const void* comma = std::memchr(bytes, kComma, run);
  const std::size_t size =
      comma != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(comma) - bytes)
                       : run;
  const unsigned char end = bytes[size];
  if (size > budget.Left ||
      (end != kComma && end != kCR && (end != kLF || !IsLinuxText(channel)))) {
    return false;
  }
  budget.Left -= size;

  std::size_t start = 0;
  while (start < size && (bytes[start] == kBlank || bytes[start] == kTab)) ++start;
  const auto* text = reinterpret_cast<const char*>(bytes);
  if (start < size && bytes[start] == kQuote) {
    const void* close = std::memchr(text + start + 1, kQuote, size - start - 1);
    const std::size_t stop =
        close == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(close) - text);
    value.assign(text + start + 1, stop - start - 1);
  } else {
    std::size_t stop = size;
    while (stop > start && bytes[stop - 1] == kBlank) --stop;
    value.assign(text + start, stop - start);
  }
  // Consumed last: the LF after a CR may bring the next block into the buffer.
  channel.Position += size + 1;
  if (end == kCR) SkipLineFeed(channel);
  return true;
}

// Where line input puts the bytes of a line: a text.
struct TextSink {
  std::string& Line;

  // Takes the bytes up to the first that the line rules look at.
  std::size_t Take(const unsigned char* bytes, std::size_t size) {
    const std::size_t run = LineRun(bytes, size, nullptr);
    Line.append(reinterpret_cast<const char*>(bytes), run);
    return run;
  }
  void Keep(unsigned char byte) { Line.push_back(static_cast<char>(byte)); }
};

// A text read whole keeps no more than half its length again as spare room,
// which doubling growth may have left.
std::string Trimmed(std::string&& text) {
  if (text.capacity() - text.size() > text.size() / 2) text.shrink_to_fit();
  return std::move(text);
}

// Where a copied line goes: straight into an output channel's buffer, each
// byte looked at once for the line rules and for the column. A line longer
// than the buffer has its blocks written as the buffer fills.
struct ChannelSink {
  TextChannel& Output;

  std::size_t Take(const unsigned char* bytes, std::size_t size) {
    if (Output.Count == Output.Capacity) {
      if (kLineClass[bytes[0]] == kLineEnd) return 0;
      WriteHeldBlocks(Output);
    }
    const std::size_t limit = std::min(size, Output.Capacity - Output.Count);
    unsigned char* to = Output.Buffer + Output.Count;
    unsigned counted = 0;
    std::size_t run = 0;
    for (;;) {
      if (run + 8 <= limit) {
        // Eight bytes at a time: up to the first control byte each counts
        // one column and none ends the line.
        std::uint64_t word;
        std::memcpy(&word, bytes + run, 8);
        const std::uint64_t flags = ControlBytes(word);
        std::memcpy(to + run, &word, 8);
        if (flags == 0) {
          run += 8;
          counted += 8;
          continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
          const std::size_t first = static_cast<std::size_t>(std::countr_zero(flags)) / 8;
          run += first;
          counted += static_cast<unsigned>(first);
          if (kLineClass[bytes[run]] == kLineEnd) break;
          ++run;  // a control byte, copied, counts no column
          continue;
        }
      }
      if (run == limit) break;
      const unsigned char byte = bytes[run];
      const unsigned char kind = kLineClass[byte];
      if (kind == kLineEnd) break;
      to[run] = byte;
      counted += kind;
      ++run;
    }
    Output.Count += run;
    Output.Column = static_cast<std::uint8_t>(Output.Column + counted);
    return run;
  }
  void Keep(unsigned char byte) {
    if (Output.Count == Output.Capacity) WriteHeldBlocks(Output);
    Output.Buffer[Output.Count++] = byte;
    if (byte == kCR) {
      Output.Column = 0;
    } else if (byte >= kBlank) {
      ++Output.Column;
    }
  }
};

// Where CopyLines puts the bytes of a line: an output channel's buffer, as
// ChannelSink does, but with no column counted, since a line end follows.
struct LineSink {
  TextChannel& Output;

  std::size_t Take(const unsigned char* bytes, std::size_t size) {
    if (Output.Count == Output.Capacity) {
      if (kLineClass[bytes[0]] == kLineEnd) return 0;
      WriteHeldBlocks(Output);
    }
    const std::size_t run = LineRun(bytes, std::min(size, Output.Capacity - Output.Count),
                                    Output.Buffer + Output.Count);
    // The exit flush may come at any moment: the bytes are in before the count says so.
    std::atomic_signal_fence(std::memory_order_release);
    Output.Count += run;
    return run;
  }
  void Keep(unsigned char byte) {
    if (Output.Count == Output.Capacity) WriteHeldBlocks(Output);
    Output.Buffer[Output.Count] = byte;
    std::atomic_signal_fence(std::memory_order_release);
    ++Output.Count;
  }
};

// Line input from `input` into `sink`: every byte up to the line end, which
// is consumed. The caller has made sure that a data byte is left.
template <typename Sink>
void ScanLine(TextChannel& input, Sink& sink) {
  bool after_line_feed = false;
  for (;;) {
    if (input.EndOfData) return;
    if (input.Position == input.Count && !FillBuffer(input)) return;
    const std::size_t taken =
        sink.Take(input.Buffer + input.Position, input.Count - input.Position);
    if (taken > 0) {
      input.Position += taken;
      after_line_feed = false;
      continue;
    }
    const unsigned char byte = input.Buffer[input.Position];
    if (byte == kCtrlZ) {
      input.EndOfData = true;
      return;
    }
    SkipByte(input);
    if (byte == kCR) {
      // A CR right behind a kept LF is kept too and does not end the line.
      if (!after_line_feed) {
        SkipLineFeed(input);
        return;
      }
      sink.Keep(byte);
      after_line_feed = false;
    } else if (byte == kLF) {
      // Asked here: the first line end may lie in a block read meanwhile.
      if (IsLinuxText(input)) return;
      sink.Keep(byte);
      after_line_feed = true;
    } else {
      // NULs are dropped, a whole run of them at once: a sparse file may
      // hold gigabytes of them.
      while (input.Position < input.Count && input.Buffer[input.Position] == 0) ++input.Position;
      after_line_feed = false;
    }
  }
}

}  // namespace

bool ChannelAtEnd(int number) {
  TextChannel& channel = OpenChannelOrFail(number);
  if (channel.Mode != ChannelMode::Input) RaiseFailure(FailureCode::BadFileMode);
  return PeekByte(channel) == kNoByte;
}

std::string ReadField(int number, std::size_t longest) {
  TextChannel& channel = InputChannel(number);
  FieldBudget budget{longest};
  while (PeekByte(channel) == kBlank) {
    budget.Count();
    SkipByte(channel);
  }
  const int first = PeekByte(channel);
  if (first == kNoByte) RaiseFileFailure(FailureCode::InputPastEndOfFile, channel.Name, 0);
  if (first != kQuote) {
    std::string value;
    if (PlainUnquotedValue(channel, budget, value)) return value;
  }
  return Trimmed(first == kQuote ? QuotedValue(channel, budget) : UnquotedValue(channel, budget));
}

std::string ReadLine(int number) {
  TextChannel& channel = InputChannel(number);
  if (PeekByte(channel) == kNoByte) {
    RaiseFileFailure(FailureCode::InputPastEndOfFile, channel.Name, 0);
  }
  std::string line;
  TextSink sink{line};
  ScanLine(channel, sink);
  return Trimmed(std::move(line));
}

void CopyLine(int from, int to, int tab) {
  TextChannel& input = InputChannel(from);
  if (PeekByte(input) == kNoByte) RaiseFileFailure(FailureCode::InputPastEndOfFile, input.Name, 0);
  TextChannel& output = OutputChannel(to);
  const std::size_t count = output.Count;
  const std::uint8_t column = output.Column;
  ChannelSink sink{output};
  try {
    // The tab stop's bytes are held with the line's, and go with it.
    const long target = TabTarget(tab);
    if (output.Column > target) {
      sink.Keep(kCR);
      sink.Keep(kLF);
    }
    for (long blank = output.Column; blank < target; ++blank) sink.Keep(kBlank);
    ScanLine(input, sink);
  } catch (const Failure&) {
    // A line that failed to be read was never printed.
    if (output.IsOpen && output.Count >= count) {
      output.Count = count;
      output.Column = column;
    }
    throw;
  }
  if (output.Count > PrintLimit(output)) WriteHeldBlocks(output);
}

namespace {

#if defined(__SSE2__)
// The bytes that the line rules look at (CR, LF, NUL, Ctrl-Z) of `chunk`,
// as the low 16 bits.
inline std::uint64_t LineEndBits(__m128i chunk) {
  const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(kCR)),
                                                 _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kLF))),
                                    _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_setzero_si128()),
                                                 _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kCtrlZ))));
  return static_cast<unsigned>(_mm_movemask_epi8(ends));
}

// What CopyLineBlock copies: a line of up to 94 bytes and its CR LF, as a
// text of 80 columns has.
constexpr std::size_t kLineBlock = 96;

// A line of the usual length: the kLineBlock bytes at `in` are copied to
// `out` whole and looked at for the first line end, with no branch on where
// it lies. How many bytes come before it; kLineBlock when none does.
inline std::size_t CopyLineBlock(const unsigned char* in, unsigned char* out) {
  std::uint64_t halves[2] = {};
  for (std::size_t part = 0; part < kLineBlock / 16; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * part));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), chunk);
    halves[part / 4] |= LineEndBits(chunk) << (16 * (part % 4));
  }
  if ((halves[0] | halves[1]) == 0) return kLineBlock;
  // Both halves counted and one chosen by a mask: a branch here would be
  // mispredicted for each line that ends in the second half. The top bit
  // keeps the count of an empty half in range.
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  const std::uint64_t low = static_cast<std::uint64_t>(std::countr_zero(halves[0] | kTop));
  const std::uint64_t high = 64 + static_cast<std::uint64_t>(std::countr_zero(halves[1] | kTop));
  const std::uint64_t second = -static_cast<std::uint64_t>(halves[0] == 0);
  return static_cast<std::size_t>((low & ~second) | (high & second));
}
#endif

// Copies, one after the other, the lines that lie whole in the input's buffer
// with none of the bytes that the line rules look at but the CR (and its LF)
// or, in a Linux text, the LF that ends them, each behind `lead` blanks and
// ended by CR LF, while they fit the output's buffer; the first other line is
// left for the line rules. Both channels stand at the start of a line. A line
// of the usual length, with room behind it in both buffers, is copied by one
// fixed copy that also finds its end, so that no branch turns on where a
// line ends; any other by its length.
void CopyPlainLines(TextChannel& input, TextChannel& output, std::size_t lead) {
  if (input.EndOfData) return;
  // Held in locals: a byte stored through the buffers could be any field.
  const unsigned char* const bytes = input.Buffer;
  const std::size_t end = input.Count;
  const bool linux_text = IsLinuxText(input);
  constexpr char kBlanks[] = "        ";
  std::size_t position = input.Position;
  for (;;) {
    unsigned char* const buffer = output.Buffer;
    const std::size_t capacity = output.Capacity;
    std::size_t count = output.Count;
    bool due = false;
    while (capacity - count > lead + 2) {
      const unsigned char* in = bytes + position;
      const std::size_t available = end - position;
      const std::size_t room = capacity - count - lead - 2;
      unsigned char* out = buffer + count;
      std::size_t run = 0;
      bool copied = false;
#if defined(__SSE2__)
      // Past the line, the copy overwrites only room that the next line takes.
      if (lead <= 8 && available >= kLineBlock && capacity - count >= lead + kLineBlock + 2) {
        std::memcpy(out, kBlanks, 8);
        run = CopyLineBlock(in, out + lead);
        copied = run < kLineBlock;
      }
#endif
      if (!copied) run = LineRun(in, std::min(available, room), nullptr);
      // The byte after a CR tells whether a LF goes with it: it must be here too.
      if (run >= room || run + 1 >= available) break;
      std::size_t used = run + 1;
      if (in[run] == kCR) {
        if (in[run + 1] == kLF) ++used;
      } else if (in[run] != kLF || !linux_text) {
        break;
      }
      if (!copied) {
        std::memset(out, kBlank, lead);
        std::memcpy(out + lead, in, run);
      }
      out[lead + run] = kCR;
      out[lead + run + 1] = kLF;
      std::atomic_signal_fence(std::memory_order_release);
      count += lead + run + 2;
      output.Count = count;
      position += used;
      if (CopiedBlocksDue(output)) {
        due = true;
        break;
      }
    }
    input.Position = position;
    if (!due) return;
    WriteHeldBlocks(output);
  }
}

}  // namespace

void CopyLines(int from, int to, int tab) {
  TextChannel& input = InputChannel(from);
  TextChannel& output = OutputChannel(to);
  const long target = TabTarget(tab);
  LineSink sink{output};
  for (;;) {
    if (output.Column == 0) CopyPlainLines(input, output, static_cast<std::size_t>(target));
    if (PeekByte(input) == kNoByte) break;
    const std::size_t count = output.Count;
    const std::uint8_t column = output.Column;
    try {
      // The tab stop's bytes and the line end are held with the line's, and go with it.
      long at = output.Column;
      if (at > target) {
        sink.Keep(kCR);
        sink.Keep(kLF);
        at = 0;
      }
      for (; at < target; ++at) sink.Keep(kBlank);
      ScanLine(input, sink);
      sink.Keep(kCR);
      sink.Keep(kLF);
    } catch (const Failure&) {
      // A line that failed to be read was never printed.
      if (output.IsOpen && output.Count >= count) {
        output.Count = count;
        output.Column = column;
      }
      throw;
    }
    output.Column = 0;
    if (CopiedBlocksDue(output)) WriteHeldBlocks(output);
  }
  // Printing goes on from a buffer that holds no more than it may print into.
  if (output.Count > PrintLimit(output)) WriteHeldBlocks(output);
}

bool LookAtData(int number, const std::function<bool(std::string_view)>& look) {
  TextChannel& channel = InputChannel(number);
  if (channel.EndOfData) return true;
  // The data end at the first Ctrl-Z; true when `bytes` hold one. Shown a
  // piece at a time, so that a look that stops early costs no search of the
  // rest for one.
  constexpr std::size_t kPiece = 1024;
  auto show = [&](const unsigned char* bytes, std::size_t size, bool& go_on) {
    for (std::size_t from = 0;;) {
      const std::size_t piece = std::min(size - from, kPiece);
      const void* ctrl_z = std::memchr(bytes + from, kCtrlZ, piece);
      const std::size_t data =
          ctrl_z == nullptr ? piece : static_cast<const unsigned char*>(ctrl_z) - (bytes + from);
      go_on =
          data == 0 || look(std::string_view(reinterpret_cast<const char*>(bytes + from), data));
      if (ctrl_z != nullptr) return true;
      from += piece;
      if (!go_on || from >= size) return false;
    }
  };
  bool go_on = true;
  Host& host = CurrentHost();
  if (channel.SizeKnown) {
    // The next block is read now, for the reads to come as well: only what
    // lies beyond it is read twice, and only when the look goes on so far.
    if (channel.Position == channel.Count && !FillBuffer(channel)) return true;
    if (show(channel.Buffer + channel.Position, channel.Count - channel.Position, go_on)) {
      return true;
    }
    // No more than the size the listing saw is ever read.
    if (channel.SizeLimited && channel.ReadSoFar >= channel.OpenedSize) return go_on;
    std::string block(kReadBufferSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    // The data of a file with holes, each hole shown as the one NUL the
    // reading will find there; the reading's file position is put back.
    std::uint64_t data_end = channel.Sparse ? channel.ReadSoFar : UINT64_MAX;
    bool moved = false;
    const auto done = [&](bool whole) {
      if (moved) SeekBack(channel, channel.ReadSoFar);
      return whole;
    };
    constexpr unsigned char kHole = 0;
    for (std::uint64_t offset = channel.ReadSoFar; go_on;) {
      if (offset >= data_end) {
        moved = true;
        const long data = NextData(channel, offset, data_end);
        if (data < 0) {
          if (offset < channel.OpenedSize) show(&kHole, 1, go_on);
          return done(true);
        }
        if (static_cast<std::uint64_t>(data) > offset) {
          show(&kHole, 1, go_on);
          offset = static_cast<std::uint64_t>(data);
          continue;
        }
      }
      const long got = host.ReadAt(channel.Fd, bytes, block.size(), static_cast<long>(offset));
      if (got < 0) {
        RaiseHostFailure(HostAction::Read, channel.Name, static_cast<int>(-got));
      }
      if (got == 0) return done(true);
      if (show(bytes, static_cast<std::size_t>(got), go_on)) return done(true);
      offset += static_cast<std::uint64_t>(got);
    }
    return done(false);
  }
  // A pipe: what is looked at must stay in the buffer for the reads to come.
  const std::size_t unread = channel.Count - channel.Position;
  std::memmove(channel.Buffer, channel.Buffer + channel.Position, unread);
  channel.Position = 0;
  channel.Count = unread;
  bool at_end = false;
  while (channel.Count < kReadBufferSize &&
         std::memchr(channel.Buffer, kCtrlZ, channel.Count) == nullptr) {
    const long got =
        host.Read(channel.Fd, channel.Buffer + channel.Count, kReadBufferSize - channel.Count);
    if (got < 0) {
      RaiseHostFailure(HostAction::Read, channel.Name, static_cast<int>(-got));
    }
    if (got == 0) {
      at_end = true;
      break;
    }
    channel.Count += static_cast<std::size_t>(got);
    channel.ReadSoFar += static_cast<std::uint64_t>(got);
  }
  if (channel.Ends == LineEnds::Undecided) NoteLineEnds(channel);
  return show(channel.Buffer, channel.Count, go_on) || at_end;
}

void ConvertChannelData(int number,
                        const std::function<void(std::string_view, std::string&)>& convert) {
  TextChannel& channel = InputChannel(number);
  // The line ends were told by the first, unless none was read yet.
  const bool delivered = channel.Position > 0 || channel.ReadSoFar > channel.Count;
  std::string text;
  if (!channel.EndOfData || channel.Position < channel.Count) {
    // Each block as the reads bring it.
    std::size_t from = channel.Position;
    for (;;) {
      convert(std::string_view(reinterpret_cast<const char*>(channel.Buffer) + from,
                               channel.Count - from),
              text);
      from = 0;
      if (!FillBuffer(channel)) break;
    }
  }
  convert(std::string_view(), text);
  channel.Converted = std::move(text);
  channel.Buffer = reinterpret_cast<unsigned char*>(channel.Converted.data());
  channel.Position = 0;
  channel.Count = channel.Converted.size();
  channel.EndOfData = false;
  channel.OpenedSize = channel.ReadSoFar;
  channel.SizeLimited = true;
  if (!delivered) {
    channel.Ends = LineEnds::Undecided;
    NoteLineEnds(channel);
  }
}

bool SkipDataPrefix(int number, std::string_view prefix) {
  TextChannel& channel = InputChannel(number);
  if (PeekByte(channel) == kNoByte || channel.Count - channel.Position < prefix.size()) {
    return false;
  }
  if (std::memcmp(channel.Buffer + channel.Position, prefix.data(), prefix.size()) != 0) {
    return false;
  }
  channel.Position += prefix.size();
  return true;
}

}  // namespace qp
