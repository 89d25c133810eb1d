// Names looked up on the host, each once: one walk from the working
// directory (which the kernel holds by its inode, kAtWorkingDirectory) or
// from the root, one part at a time through descriptors that open nothing
// (O_PATH | O_NOFOLLOW). A part's letter case is matched in the listing of
// the directory the walk holds, and the link rules are applied on the way;
// the descriptor the walk ends on is the truth afterwards, so a rename of
// anything on the way after the look-up changes nothing that the run reaches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "io/files/names.h"
#include "io/host/host.h"

namespace qp {

/// A descriptor of the platform layer's own, closed when the record goes.
struct Descriptor {
  int Fd = -1;

  Descriptor() = default;
  explicit Descriptor(int fd) : Fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  /// Hands the descriptor over; the record closes none afterwards.
  int HandOver() { return std::exchange(Fd, -1); }
};

/// Links that one look-up follows at most, in all, as the kernel bounds a
/// path's: a loop of links, or links that each name many more, then fails
/// with -ELOOP.
inline constexpr int kLinksPerLookUp = 40;

/// How one look-up treats links and names in other letter cases, and what
/// it may still do, carried from the walk of its directories to the open of
/// its last part.
struct LookUpRules {
  int LinksLeft = kLinksPerLookUp;
  /// A link is followed only when it is the run's user's or root's (besides
  /// the owner rule): the one rule for the files the run takes its orders from.
  bool OwnLinksOnly = false;
  /// Among names of a directory that differ only in letter case, the run's
  /// user's or root's first, then the directory owner's, and byte order only
  /// among names of one rank: for the files the run writes or takes its
  /// orders from, so that no one can put a name of theirs in front of the
  /// sysop's. Else the exact spelling first, then the first in byte order.
  bool RankCases = false;
  /// Why the look-up failed with -ELOOP when that was no loop: kRefusedLink
  /// or kAnotherUsersLink (io/base/failure.h); 0 for too many links.
  int Refusal = 0;
};

/// Where a look-up ended: the directory its last part lies in, and that part.
struct FoundName {
  Descriptor Directory;          ///< the directory, unless it is the working one
  int At = kAtWorkingDirectory;  ///< Directory.Fd, or kAtWorkingDirectory
  HostFileInfo DirectoryInfo;    ///< when DirectoryKnown
  bool DirectoryKnown = false;
  /// The last part: the host's spelling once matched, else as the name
  /// rules leave it (the spelling a new file gets).
  std::string Name;
  bool NameMatched = false;  ///< Name's letter case has been matched in the listing
  LookUpRules Rules;         ///< kept by every step that fills the record
};

/// Where a failed look-up failed.
enum class LookUpStage {
  Directory,  ///< on the way: a directory part, or a link to one
  LastPart,   ///< the last part, or a link that it is
};

/// Closes the directories that the run's walks have kept (each directory
/// part is looked up once a run): at the end of the run, and before the
/// host in use changes.
void ForgetWalkedDirectories();

/// The reason that a failed look-up's `rc` (-errno) gives a failure report:
/// the rule that refused a link for an -ELOOP that was no loop, else the errno.
int LookUpReason(int rc, const LookUpRules& rules);

/// Walks every part of `name` as a directory; `found` then holds the last
/// (Name empty). A part that is a symbolic link is followed only when the
/// link and the directory it leads to have one owner and `found.Rules`
/// allow it. 0, or -errno: -ENOENT for a part missing in every letter case,
/// -ENOTDIR for one that is no directory, -ELOOP for a link that may not be
/// followed or one past the look-up's links.
int LookUpDirectory(const DosName& name, FoundName& found);

/// Walks the directory parts of `name` as LookUpDirectory does; `found`
/// then names its last part in the directory reached, matched in letter
/// case at once when the rules rank cases, else when first missed
/// (MatchLastPart). The same failures, all of the directory parts.
int LookUpName(const DosName& name, FoundName& found);

/// LookUpName for a name the run makes itself: the last part stays as the
/// name rules leave it, unmatched.
int LookUpNewName(const DosName& name, FoundName& found);

/// Matches the letter case of `found.Name` in its directory's listing, by
/// the look-up's rules, once; true when the host spells it otherwise, false
/// with nothing changed when no name matches or the directory cannot be read.
bool MatchLastPart(FoundName& found);

/// Makes sure `found.DirectoryInfo` is known, with a status call when the
/// walk did not tell it; 0, or -errno.
int KnowDirectory(FoundName& found);

/// The names of the directory `found` lies in, each followed by a NUL
/// byte, as the host lists them: listed once while the directory's device,
/// inode and change time stay (every creation, deletion or rename in it
/// changes the change time; the run's own, made through the calls below,
/// are folded in). Null when it cannot be listed, -errno in `rc`.
std::shared_ptr<const std::string> ListingOf(FoundName& found, int& rc);

/// When `found` names a symbolic link, follows it by the owner rule, part
/// by part, until it names what is no link (or nothing): 0, or -ELOOP for a
/// link that may not be followed, that leads to no file, or one past the
/// look-up's links. `last`, when given, gets the status of what it names
/// (Inode 0 for nothing).
int FollowLastLink(FoundName& found, HostFileInfo* last = nullptr);

/// What an open found: the descriptor and its facts.
struct OpenedFile {
  int Fd = -1;
  HostFileInfo Info;  ///< also filled when the file was found but not opened
  bool Found = false;
  std::uint32_t DirectoryOwner = 0;  ///< of the directory it lies in; for a write only
};

/// Opens the existing file that `found` names with `access` (O_RDONLY,
/// O_WRONLY or O_RDWR; never creating or truncating), its letter case
/// matched first when it is missing as spelled. The file is looked at
/// through an O_PATH descriptor first and opened only when it is a regular
/// file, so a device or a pipe is never opened by mistake; a link is
/// followed by the owner rule (and the rules' own) and must still be the
/// same link afterwards. 0, or -errno: -ENXIO for a file of another kind,
/// -EISDIR for a directory, -ELOOP for a link refused or replaced meanwhile,
/// or one past the look-up's links.
int OpenFoundFile(FoundName& found, int access, OpenedFile& opened);

/// Creates the file that `found` names, exclusively and never through a
/// link, with `access` and the mode bits `mode` less the umask. 0, or -errno.
int CreateFoundFile(FoundName& found, int access, std::uint32_t mode, OpenedFile& opened);

// The run's own changes to the names of a directory go through these and
// CreateFoundFile, which fold them into the directory's kept listing when
// that was still the directory's just before: a run lists each directory once.

/// Removes the name `name` in the directory `directory` (a link itself,
/// never its target), as UnlinkAt does: 0, or -errno.
int RemoveName(int directory, const std::string& name);

/// Renames `from` to `to` in the directory `directory`, replacing what `to`
/// names (a link itself), as RenameAt does: 0, or -errno.
int RenameName(int directory, const std::string& from, const std::string& to);

/// True when the two facts are of one file (device and inode).
inline bool IsSameInode(const HostFileInfo& a, const HostFileInfo& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

/// True when `owner` is the run's user or root.
bool IsOwnOrRoot(std::uint32_t owner);

}  // namespace qp
