// Who may open what: the checks on a file by what the run wants it for,
// each made once on what the look-up found. Every refusal raises the
// failure with its code, the file's name as it was given and the rule that
// refused it. The name goes down from here only: to the name rules, the
// look-up and the host.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "io/files/lookup.h"
#include "io/files/names.h"

namespace qp {

/// A file by the inode it is.
struct FileKey {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};

/// The files the caller holds open (its channels): no write, replacement
/// or removal reaches one of them (55, which is named before any other
/// refusal of the file).
using FilesInUse = std::span<const FileKey>;

/// What a listing saw of a file, for an open that must find the same one.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ChangeTimeNs = 0;  ///< the status change time it had then
  bool LowerCaseName = false;     ///< the host spells its name in lower case
};

/// The mode bits of a file the run creates for others to read (the log, the
/// news files): 0664, which the umask lessens, so that whatever the umask
/// no one but its owner and group may write it.
inline constexpr std::uint32_t kSharedFileMode = 0664;
/// The mode bits of a work file: its owner's alone.
inline constexpr std::uint32_t kPrivateFileMode = 0600;

/// Opens `name` (`parsed` by ParseFileName) to read: a regular file, any
/// link on the way followed by the owner rule.
OpenedFile OpenToRead(std::string_view name, const DosName& parsed);

/// Opens the article `name` that a listing saw as `identity`, to read, as
/// OpenToRead does, when it is still that file (else 53).
OpenedFile OpenListedToRead(std::string_view name, const DosName& parsed,
                            const FileIdentity& identity);

/// Opens the configuration the user chose, which the run takes its orders
/// from: as OpenToRead does, found among names in other letter cases as
/// the sysop's first, and only when TrustedFileReason allows it and every
/// link on the way is the run's user's or root's (else 70). A name of one
/// of the run's own descriptors (/dev/fd/N, /proc/self/fd/N, /dev/stdin)
/// opens that descriptor's file anew: a pipe, or a regular file by the same
/// rules; never a device.
OpenedFile OpenChosenToRead(std::string_view name, const DosName& parsed);

/// Opens `name` to write (from its start, or at its end when `append`; the
/// caller empties it or finds the end): the existing regular file when it is
/// the run's user's or its directory owner's, has one hard link and its
/// owner may write it, else a new one made kSharedFileMode less the umask.
OpenedFile OpenToWrite(std::string_view name, const DosName& parsed, bool append, FilesInUse inUse);

/// Where a file written aside is put in place of `name`.
struct ReplacedFile {
  /// The directory of the file that `name` reaches through its links, and
  /// that file's name there.
  FoundName Target;
  /// The permission bits to give the new file: the replaced one's when it is
  /// the run's user's own, else -1.
  int KeptPermissions = -1;
};

/// Finds the file that `name` reaches, following links by the owner rule
/// (else 70), and checks that the run may replace it: a regular file that
/// its owner may write, the run's user's or its directory owner's, with one
/// hard link; or nothing yet.
ReplacedFile FindToReplace(std::string_view name, const DosName& parsed, FilesInUse inUse);

/// Makes `name` anew as a file of the run's own, exclusively, with
/// kPrivateFileMode less the umask and `access`: whatever stands under the
/// name in any letter case is removed first (a link itself, never its target).
OpenedFile MakeOwnFile(std::string_view name, const DosName& parsed, int access, FilesInUse inUse);

/// Opens the run's own file `name` again by its name, to read, when that is
/// still the file `own` (else 53).
OpenedFile OpenOwnFileAgain(std::string_view name, const DosName& parsed, const FileKey& own);

/// Removes the run's own file `name` when the name still holds the file
/// `own` (none: nothing is removed); true when it did. 53 when the name
/// holds nothing.
bool RemoveOwnFile(std::string_view name, const DosName& parsed, const FileKey* own,
                   FilesInUse inUse);

/// Opens the run's lock file `name` in the working directory for reading
/// and writing (reading alone where its owner may only read it), made with
/// mode 0600 when it is missing: an existing one must be a regular file of
/// the run's user (or root) with one hard link, not a symbolic link, that
/// others may not read or write (the run's own file is tightened, another's
/// is refused). The descriptor, the caller's; a failure names what was refused.
int OpenLockFile(std::string_view name);

/// Why the regular file `info` may not be a file the run takes its orders
/// from: kAnotherUsersFile unless it is the run's user's or root's,
/// kOthersMayWrite or kGroupMayWrite when anyone else may write it (a
/// group-writable file is every member's to change), kMoreThanOneLink for a
/// second name that anyone who could see it may have made; 0 when it may.
int TrustedFileReason(const HostFileInfo& info);

/// Whether a directory listing shows the entry `name` of the directory
/// `directory` (its facts in `info`, a link's of what it leads to): a link
/// only when it and its target have one owner, a pipe, device or socket
/// never, a file with more than one hard link only when it is the owner's
/// of the directory it lies in (for a link, the one the link leads to) and
/// neither that directory's group nor others may write it; an entry whose
/// status the host refuses (gone, a loop, a link the kernel will not
/// follow) is passed over. 1 when shown, 0 when passed over, -errno for a
/// fault of the reading.
int LookAtListedEntry(FoundName& directory, const std::string& name, HostFileInfo& info);

}  // namespace qp
