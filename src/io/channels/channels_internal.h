// What the channel table tells other parts of the platform layer. Internal.
#pragma once

#include <cstdint>
#include <string>

#include "io/channels/channels.h"
#include "io/files/descriptors.h"

namespace qp {

/// True when an open channel holds the host file with this device and inode.
bool FileIsOpenOnChannel(std::uint64_t device, std::uint64_t inode);

/// Makes `opened`, a file of the run's own that it has just opened or made
/// in `mode`, channel `number`'s file, named `name` in failure reports; the
/// descriptor is the channel's from then on, or given up on a failure.
void OpenChannelOnFile(int number, std::string_view name, const OpenedFile& opened,
                       ChannelMode mode);

/// Opens channel `number` for output on `opened`, a file written aside that
/// no one else sees until it is put in place: it stays open, its bytes
/// waiting in a large buffer, between its opens, until FinishHeldFile or
/// DropHeldFile. The held file's id.
int OpenHeldChannel(int number, std::string_view name, const OpenedFile& opened);

/// Opens channel `number` again on held file `id`, going on at its end.
void ResumeHeldChannel(int number, std::string_view name, int id);

/// Writes what held file `id` still holds, waits until all of it is on the
/// disk, and closes it; a failure names the file as its channel did.
void FinishHeldFile(int id);

/// Closes held file `id`, writing nothing more of it.
void DropHeldFile(int id);

}  // namespace qp
