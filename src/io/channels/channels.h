// Text channels: numbered files opened for input, output or append, and
// closed again; their reading and printing are in channel_input.h and
// channel_output.h, which come with this header.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "io/channels/channel_input.h"
#include "io/channels/channel_output.h"
#include "io/files/access.h"  // FileIdentity

namespace qp {

/// The three modes a channel is opened in.
enum class ChannelMode { Input, Output, Append };

/// Opens `name` on channel `number` (1..255) in `mode`. A link is followed
/// only when it and its target have one owner, and at most 40 links in one
/// look-up; only a regular file is opened; a file to write that is there
/// already must belong to the run's user or to its directory's owner, and
/// have one hard link (else 70). A file to write is made 0664 less the umask.
void OpenChannel(int number, std::string_view name, ChannelMode mode);

/// Opens for input the file that the user named, which the run takes its
/// orders from: as OpenChannel does, and only when it belongs to the run's
/// user or root, neither its group nor others may write it, it has one hard
/// link and every link on the way is the run's user's or root's (else 70,
/// the report naming the rule). A name of one of the run's own descriptors
/// (/dev/fd/N, /proc/self/fd/N, /dev/stdin) opens that descriptor's file
/// anew: a pipe, or a regular file by the same rules; never a device.
void OpenChosenChannel(int number, std::string_view name);

/// Opens `name` for input as OpenChannel does, when it is still the file
/// that a listing saw (else 53), and reads it no further than the size it
/// had then.
void OpenListedChannel(int number, std::string_view name, const FileIdentity& identity);

/// Closes each listed channel that is open, from the last number to the first.
void CloseChannels(std::initializer_list<int> numbers);

/// Closes every open channel (end of the run, fatal failures).
void CloseAllChannels();

}  // namespace qp
