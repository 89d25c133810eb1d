// Files the run makes for itself: work files made anew, and files written
// aside and put in place of their names only when they are whole. Each is
// known by the file it made (device and inode), never by its name alone.
#pragma once

#include <string_view>

#include "io/channels/channels.h"

namespace qp {

/// Opens channel `number` for output on `name` as a regular file this run
/// makes: whatever stands under the name in any letter case is removed first
/// (a link itself, never its target), and the file is created exclusively.
void OpenFreshChannel(int number, std::string_view name);

/// Makes `name` anew as OpenFreshChannel does, for reading and writing, and
/// holds its descriptor for OpenOwnChannel; the descriptor, which stays the
/// run's to close.
int MakeOwnFile(std::string_view name);

/// A descriptor (the caller's to close) for reading the file that the run
/// made for `name`, opened by its name when that is still the same file (else 53).
int OpenOwnFileForReading(std::string_view name);

/// Opens channel `number` for input on the file that the run made for
/// `name`: through the descriptor MakeOwnFile holds, from its start, else by
/// its name when that is still the same file (else 53).
void OpenOwnChannel(int number, std::string_view name);

/// Deletes the file that the run made for `name` when the name still holds
/// it; another file put there meanwhile stays. 53 when the name holds nothing.
void DeleteOwnFile(std::string_view name);

/// DeleteOwnFile for a work file the run no longer needs, once what it was
/// for is done: a name that holds nothing or another file, or a deletion
/// that fails, is no failure, since the next run that makes the name anew
/// removes what stays.
void DiscardOwnFile(std::string_view name);

/// Opens channel `number` on the file written aside for `name`. Output begins
/// it anew, under a name no one can foretell, in the directory of the file
/// that `name` reaches (a link only when it and its target have one owner,
/// else 70), with that file's permission bits when it is the run's user's
/// own; Append goes on with the one begun, when it is still that file.
void OpenAsideChannel(int number, std::string_view name, ChannelMode mode);

/// Puts the files written aside in place of the files their names reach, by
/// renaming, one after the other in the order they were begun.
void PutAsideFilesInPlace();

/// Removes the files written aside that are not in place; the files their
/// names reach stay as they were.
void DiscardAsideFiles();

/// DiscardAsideFiles with async-signal-safe calls only, for a signal that
/// ends the program.
void DiscardAsideFilesForExit();

}  // namespace qp
