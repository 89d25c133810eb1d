// Files the run makes for itself: work files made anew, and files written
// aside and put in place of their names only when they are whole.
#pragma once

#include <string_view>

#include "io/channels.h"

namespace qp {

/// Opens channel `number` for output on `name` as a regular file this run
/// makes: whatever stands under the name in any letter case is removed first
/// (a link itself, never its target), and the file is created exclusively.
void OpenFreshChannel(int number, std::string_view name);

/// Opens channel `number` on the file written aside for `name`. Output begins
/// it anew, in the directory of the file that `name` reaches (a link only
/// when it and its target have one owner, else 70), with that file's
/// permission bits; Append goes on with the one begun.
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
