// What the channel table tells other parts of the platform layer. Internal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/channels/channels.h"
#include "io/files/access.h"
#include "io/files/lookup.h"

namespace qp {

/// The files that open channels hold, for the access checks: the one
/// place where the channel table tells what is open.
std::vector<FileKey> FilesOpenOnChannels();

/// Makes `opened`, a file of the run's own that it has just opened or made
/// in `mode`, channel `number`'s file, named `name` in failure reports; the
/// descriptor is the channel's from then on, or given up on a failure.
void OpenChannelOnFile(int number, std::string_view name, const OpenedFile& opened,
                       ChannelMode mode);

/// Opens channel `number` for output on `opened`, a file written aside that
/// no one else sees until it is put in place: it stays open, its bytes
/// waiting in a large buffer, between its opens, until FinishKeptFile or
/// DropKeptFile. The kept file's id.
int OpenKeptChannel(int number, std::string_view name, const OpenedFile& opened);

/// Opens channel `number` again on kept file `id`, going on at its end.
void ResumeKeptChannel(int number, std::string_view name, int id);

/// Writes what kept file `id` still holds, waits until all of it is on the
/// disk, and closes it; a failure names the file as its channel did.
void FinishKeptFile(int id);

/// Closes kept file `id`, writing nothing more of it.
void DropKeptFile(int id);

}  // namespace qp
