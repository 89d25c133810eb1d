#include "io/channels/channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channel_buffers_internal.h"
#include "io/channels/channels_internal.h"
#include "io/channels/held_writers.h"
#include "io/files/access.h"
#include "io/files/lookup.h"
#include "io/files/names.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {

using namespace channel_internal;

namespace {

// What opening a file in `mode` is, to the host errors it meets.
HostAction OpenAction(ChannelMode mode) {
  if (mode == ChannelMode::Input) return HostAction::OpenForInput;
  return mode == ChannelMode::Output ? HostAction::OpenForOutput : HostAction::OpenForAppend;
}

void CloseOne(int number) {
  TextChannel& channel = ChannelFor(number);
  if (channel.Held) {
    // Kept open, its bytes kept waiting, until it is put in place or given up.
    channel.IsOpen = false;
    g_attached[number] = nullptr;
    return;
  }
  int rc = channel.Mode != ChannelMode::Input ? WriteBuffer(channel) : 0;
  // An appended file (the log) keeps its lines through a power cut once
  // closed: its new size alone on the disk would read back as NULs.
  if (rc == 0 && channel.Mode == ChannelMode::Append) rc = CurrentHost().SyncData(channel.Fd);
  const int closed = CurrentHost().Close(channel.Fd);
  const std::string name = std::move(channel.Name);
  Release(channel);
  if (rc == 0) rc = closed;
  if (rc < 0) RaiseHostFailure(HostAction::Write, name, -rc);
}

// Reads `size` bytes at `offset` whole; -errno, or the bytes read (fewer
// only at the file's end).
long ReadWhole(int fd, unsigned char* bytes, long size, long offset) {
  long got = 0;
  while (got < size) {
    const long n =
        CurrentHost().ReadAt(fd, bytes + got, static_cast<std::size_t>(size - got), offset + got);
    if (n < 0) return n;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The stretches of the first `size` bytes of `fd` that hold data, in order:
// a hole between them holds NULs alone, which no one need read. The whole
// file where the host cannot tell. Moves the file position.
std::vector<std::pair<long, long>> DataStretches(int fd, long size) {
  Host& host = CurrentHost();
  std::vector<std::pair<long, long>> stretches;
  for (long at = 0; at < size;) {
    const long data = host.Seek(fd, at, SEEK_DATA);
    if (data == -ENXIO) break;
    const long hole = data < 0 ? data : host.Seek(fd, data, SEEK_HOLE);
    if (data < 0 || hole <= data) return {{0, size}};
    stretches.emplace_back(data, std::min(hole, size));
    at = hole;
  }
  return stretches;
}

// A file whose new size reached the disk before its bytes did (a power cut
// while a run appended) ends in NUL bytes: it is taken up after its last
// whole line, the NULs and any part of a line before them cut off. `end` is
// `size` for a file that ends in no NUL. Only its data are read, so that a
// hole of terabytes that anyone who may write the file made costs nothing.
// 0, or -errno.
int CutNulTail(int fd, long size, long& end) {
  end = size;
  unsigned char last = 0;
  if (size == 0) return 0;
  if (const long got = ReadWhole(fd, &last, 1, size - 1); got < 0) return static_cast<int>(got);
  if (last != 0) return 0;
  std::vector<unsigned char> block(static_cast<std::size_t>(kNulTailBlock));
  const auto stretches = DataStretches(fd, size);
  end = 0;
  for (auto stretch = stretches.rbegin(); stretch != stretches.rend() && end == 0; ++stretch) {
    for (long at = stretch->second; at > stretch->first && end == 0;) {
      const long from = std::max(stretch->first, at - kNulTailBlock);
      const long got = ReadWhole(fd, block.data(), at - from, from);
      if (got < 0) return static_cast<int>(got);
      // The last LF ends the last whole line; NULs are no text.
      const auto* found = static_cast<const unsigned char*>(
          memrchr(block.data(), kLF, static_cast<std::size_t>(got)));
      if (found != nullptr) end = from + (found - block.data()) + 1;
      at = from;
    }
  }
  const int rc = CurrentHost().Truncate(fd, end);
  return rc < 0 ? rc : 0;
}

// Where output to an Append file goes: over the first Ctrl-Z of the file's
// last 128 bytes, else at its end, given in `position`; a tail of NULs is
// cut off first. 0, or the host's error, negated.
int SeekAppendPosition(int fd, long size, long& position) {
  Host& host = CurrentHost();
  if (const int rc = CutNulTail(fd, size, size); rc < 0) return rc;
  const long tail = size < kAppendTail ? size : kAppendTail;
  unsigned char bytes[kAppendTail];
  const long got = ReadWhole(fd, bytes, tail, size - tail);
  if (got < 0) return static_cast<int>(got);
  const void* ctrl_z = std::memchr(bytes, kCtrlZ, static_cast<std::size_t>(got));
  position =
      ctrl_z == nullptr ? size : size - tail + (static_cast<const unsigned char*>(ctrl_z) - bytes);
  const long moved = host.Seek(fd, position, SEEK_SET);
  return moved < 0 ? static_cast<int>(moved) : 0;
}

// Makes `opened`, just opened in `mode` on `name` and checked by the access
// rules, channel `number`'s file: emptied for Output, at its append
// position for Append; it is given up on a failure.
void TakeOpenFile(int number, const OpenedFile& opened, ChannelMode mode, std::string_view name,
                  const FileIdentity* identity = nullptr) {
  Host& host = CurrentHost();
  const int fd = opened.Fd;
  const HostFileInfo& info = opened.Info;
  if (mode == ChannelMode::Output && info.IsRegular) {
    if (const int rc = host.Truncate(fd, 0); rc < 0) {
      Abandon(fd);
      RaiseHostFailure(OpenAction(mode), name, -rc);
    }
  }
  // An empty file is written from 0, where the open left the position.
  const long size = static_cast<long>(info.Size);
  long offset = 0;
  if (mode == ChannelMode::Append && info.IsRegular && size > 0) {
    if (const int rc = SeekAppendPosition(fd, size, offset); rc < 0) {
      Abandon(fd);
      RaiseHostFailure(HostAction::Read, name, -rc);
    }
  }

  g_attached[number] = nullptr;
  TextChannel& channel = g_channels[number];
  if (!channel.Own) channel.Own = std::make_unique_for_overwrite<unsigned char[]>(kReadBufferSize);
  channel.Buffer = channel.Own.get();
  channel.IsOpen = true;
  channel.Mode = mode;
  channel.Fd = fd;
  channel.Column = 0;
  channel.EndOfData = false;
  channel.Ends = LineEnds::Undecided;
  channel.Device = info.Device;
  channel.Inode = info.Inode;
  channel.Count = 0;
  channel.Position = 0;
  channel.FileOffset = offset;
  channel.OpenedSize = identity != nullptr ? std::min(identity->Size, info.Size) : info.Size;
  channel.ReadSoFar = 0;
  // Files of the kernel's own tell a size of 0 whatever they hold; a file
  // that a listing saw is read no further than the size it had then.
  channel.SizeKnown = mode == ChannelMode::Input && info.IsRegular && info.Size > 0;
  channel.SizeLimited = identity != nullptr;
  channel.Sparse = channel.SizeKnown && info.AllocatedBytes < info.Size;
  channel.DataEnd = 0;
  channel.Name = name;
}

// The checks that come before anything is opened, the name rules first;
// the name as they leave it.
DosName CheckChannelFree(int number, std::string_view name, ChannelMode mode) {
  DosName parsed = ParseFileName(name);
  // The failure names the file that was to be opened.
  if (!InRange(number)) RaiseFileFailure(FailureCode::BadFileNameOrNumber, name, 0);
  if (mode != ChannelMode::Input && mode != ChannelMode::Output && mode != ChannelMode::Append) {
    RaiseFileFailure(FailureCode::BadFileMode, name, 0);
  }
  if (ChannelFor(number).IsOpen) RaiseFileFailure(FailureCode::FileAlreadyOpen, name, 0);
  return parsed;
}

}  // namespace

std::vector<FileKey> FilesOpenOnChannels() {
  std::vector<FileKey> open;
  for (int number = kFirstNumber; number <= kLastNumber; ++number) {
    const TextChannel& channel = ChannelFor(number);
    if (channel.IsOpen) open.push_back(FileKey{channel.Device, channel.Inode});
  }
  return open;
}

void OpenChannel(int number, std::string_view name, ChannelMode mode) {
  const DosName parsed = CheckChannelFree(number, name, mode);
  TakeOpenFile(number,
               mode == ChannelMode::Input
                   ? OpenToRead(name, parsed)
                   : OpenToWrite(name, parsed, mode == ChannelMode::Append, FilesOpenOnChannels()),
               mode, name);
}

void OpenChosenChannel(int number, std::string_view name) {
  const DosName parsed = CheckChannelFree(number, name, ChannelMode::Input);
  TakeOpenFile(number, OpenChosenToRead(name, parsed), ChannelMode::Input, name);
}

void OpenListedChannel(int number, std::string_view name, const FileIdentity& identity) {
  const DosName parsed = CheckChannelFree(number, name, ChannelMode::Input);
  TakeOpenFile(number, OpenListedToRead(name, parsed, identity), ChannelMode::Input, name,
               &identity);
}

void OpenChannelOnFile(int number, std::string_view name, const OpenedFile& opened,
                       ChannelMode mode) {
  if (!InRange(number) || ChannelFor(number).IsOpen) {
    Abandon(opened.Fd);
    RaiseFileFailure(
        InRange(number) ? FailureCode::FileAlreadyOpen : FailureCode::BadFileNameOrNumber, name, 0);
  }
  TakeOpenFile(number, opened, mode, name);
}

void CloseChannels(std::initializer_list<int> numbers) {
  for (auto it = std::rbegin(numbers); it != std::rend(numbers); ++it) {
    if (InRange(*it) && ChannelFor(*it).IsOpen) CloseOne(*it);
  }
}

void CloseAllChannels() {
  // Every channel is closed even when one of them fails; the first failure
  // is reported afterwards.
  std::optional<Failure> first;
  for (int number = kLastNumber; number >= kFirstNumber; --number) {
    if (!ChannelFor(number).IsOpen) continue;
    try {
      CloseOne(number);
    } catch (const Failure& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

namespace {

// Frees held file `id`'s slot and every number that points to it; its
// channel state, with the descriptor, is the caller's to finish.
TextChannel& DetachKeptFile(int id) {
  HeldFile& held = g_held[id];
  TextChannel& channel = held.Channel;
  held.InUse = false;
  channel.Held = false;
  channel.IsOpen = false;
  for (TextChannel*& attached : g_attached) {
    if (attached == &channel) attached = nullptr;
  }
  return channel;
}

}  // namespace

int OpenKeptChannel(int number, std::string_view name, const OpenedFile& opened) {
  int id = 0;
  while (id < kHeldLimit && g_held[id].InUse) ++id;
  if (id == kHeldLimit) {
    Abandon(opened.Fd);
    RaiseFileFailure(FailureCode::TooManyFiles, name, EMFILE);
  }
  HeldFile& held = g_held[id];
  if (!held.Storage) held.Storage = std::make_unique_for_overwrite<unsigned char[]>(kHeldCapacity);
  OpenChannelOnFile(number, name, opened, ChannelMode::Output);
  // The state moves to the held slot, the number points to it from now on.
  TextChannel& own = g_channels[number];
  TextChannel& channel = held.Channel;
  channel.IsOpen = true;
  channel.Mode = ChannelMode::Output;
  channel.Fd = own.Fd;
  channel.Column = 0;
  channel.Device = own.Device;
  channel.Inode = own.Inode;
  channel.Buffer = held.Storage.get();
  channel.Capacity = kHeldCapacity;
  channel.Block = kHeldBlock;
  channel.Held = true;
  channel.Count = 0;
  channel.Position = 0;
  channel.FileOffset = own.FileOffset;
  channel.WritebackFrom = own.FileOffset;
  channel.Name = own.Name;
  own.IsOpen = false;
  own.Fd = -1;
  held.InUse = true;
  g_attached[number] = &channel;
  // Its pages are the memory's only once a writer fills them.
  if (&CurrentHost() == &RealHost() && !held.Spare) {
    held.Spare = std::make_unique_for_overwrite<unsigned char[]>(kHeldCapacity);
  }
  AllowHeldWriter(channel, held.Spare.get());
  return id;
}

void ResumeKeptChannel(int number, std::string_view name, int id) {
  // The name passed the name rules when the file was begun: only the number is checked.
  if (!InRange(number)) RaiseFileFailure(FailureCode::BadFileNameOrNumber, name, 0);
  if (ChannelFor(number).IsOpen) RaiseFileFailure(FailureCode::FileAlreadyOpen, name, 0);
  if (id < 0 || id >= kHeldLimit || !g_held[id].InUse || g_held[id].Channel.Fd < 0) {
    RaiseFileFailure(FailureCode::FileNotFound, name, ENOENT);
  }
  TextChannel& channel = g_held[id].Channel;
  // Going on at its end: the run's own bytes hold no Ctrl-Z to write over.
  channel.IsOpen = true;
  channel.Mode = ChannelMode::Append;
  channel.Column = 0;
  channel.Name = name;
  g_attached[number] = &channel;
}

void FinishKeptFile(int id) {
  TextChannel& channel = DetachKeptFile(id);
  // A write that failed in a writer, this file's or another's, is the
  // failure, as raised where its bytes were handed over; this file is not
  // finished then, as when the run wrote its files itself.
  HeldWriteError failed = StopHeldWriter(channel);
  if (channel.Fd < 0) return;
  if (failed.Error == 0) failed = TakeHeldWriteFailure();
  if (failed.Error != 0) {
    const std::string name = channel.Name;
    Abandon(channel.Fd);
    Release(channel);
    if (failed.Channel != &channel) RaiseHeldError(failed);
    throw Failure{FailureForHostError(failed.Action, failed.Error), failed.Line, failed.Module,
                  name, failed.Error};
  }
  Host& host = CurrentHost();
  int rc = WriteBuffer(channel);
  // Room set aside past the last byte written is given back: the file takes
  // the disk its bytes take.
  if (rc == 0 && channel.ReservedTo > channel.FileOffset)
    rc = host.Truncate(channel.Fd, channel.FileOffset);
  // On the disk before it replaces anything: a power cut after the rename
  // must find the new bytes under the name, not an empty file.
  if (rc == 0) rc = host.SyncData(channel.Fd);
  const int closed = host.Close(channel.Fd);
  const std::string name = channel.Name;
  Release(channel);
  if (rc == 0) rc = closed;
  if (rc < 0) RaiseHostFailure(HostAction::Write, name, -rc);
}

void DropKeptFile(int id) {
  TextChannel& channel = DetachKeptFile(id);
  StopHeldWriter(channel);
  if (channel.Fd >= 0) Abandon(channel.Fd);
  Release(channel);
}

}  // namespace qp
