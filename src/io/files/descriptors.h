// Files reached through directory descriptors: a name is looked up once,
// one part at a time, and the descriptor is the truth afterwards. Every
// relative name starts at the working directory, which the kernel holds by
// its inode (kAtWorkingDirectory), so a rename of it or of anything on the way
// after the look-up changes nothing that the run reaches.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "io/host/host.h"

namespace qp {

/// A descriptor of the platform layer's own, closed when the record goes.
struct HeldDescriptor {
  int Fd = -1;

  HeldDescriptor() = default;
  explicit HeldDescriptor(int fd) : Fd(fd) {}
  HeldDescriptor(HeldDescriptor&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
  HeldDescriptor& operator=(HeldDescriptor&& other) noexcept;
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  ~HeldDescriptor();

  /// Hands the descriptor over; the record holds none afterwards.
  int Release() { return std::exchange(Fd, -1); }
};

/// Links that one look-up follows at most, in all, as the kernel bounds a
/// path's: a loop of links, or links that each name many more, then fails
/// with -ELOOP.
inline constexpr int kLinksPerLookUp = 40;

/// What one look-up may still do, carried from the walk of its directories
/// to the open of its last part.
struct LookUpRules {
  int LinksLeft = kLinksPerLookUp;
  /// A link is followed only when it is the run's user's or root's (besides
  /// the owner rule): the one rule for the files the run takes its orders from.
  bool OwnLinksOnly = false;
  /// Why the look-up failed with -ELOOP when that was no loop: kRefusedLink
  /// or kAnotherUsersLink (io/failure.h); 0 for too many links.
  int Refusal = 0;
};

/// Where a host path leads: the directory its last part lies in, and that part.
struct PlacedName {
  HeldDescriptor Held;                     ///< the directory, unless it is the working one
  int Directory = kAtWorkingDirectory;     ///< Held.Fd, or kAtWorkingDirectory
  std::string Name;                        ///< the last part
  std::uint32_t DirectoryOwner = 0;        ///< when OwnerKnown
  std::uint32_t DirectoryPermissions = 0;  ///< the directory's mode & 07777, when OwnerKnown
  bool OwnerKnown = false;
  LookUpRules LookUp;  ///< kept by every walk that fills the record
};

/// The reason that a failed look-up's `rc` (-errno) gives a failure report:
/// the rule that refused a link for an -ELOOP that was no loop, else the errno.
int LookUpReason(int rc, const LookUpRules& rules);

/// Makes sure `placed.DirectoryOwner` is known, with a status call when the
/// walk did not tell it; 0, or -errno.
int KnowDirectoryOwner(PlacedName& placed);

/// Opens the directory at `hostPath` as an O_PATH descriptor, walking it one
/// part at a time from the working directory (from the root for an absolute
/// path): a part that is a symbolic link is followed only when the link and
/// the directory it leads to have one owner, and the rules in
/// `placed.LookUp` allow it. 0, or -errno (-ELOOP for a link that may not be
/// followed or for more than the look-up's links, -ENOTDIR for a part that
/// is no directory).
int PlaceDirectory(const std::string& hostPath, PlacedName& placed);

/// Walks the directory parts of `hostPath` as PlaceDirectory does; `placed`
/// then names its last part in the directory reached.
int PlaceHostPath(const std::string& hostPath, PlacedName& placed);

/// When `placed` names a symbolic link, follows it by the same owner rule,
/// part by part, until it names what is no link (or nothing): 0, or -ELOOP
/// for a link that may not be followed, that leads to no file, or one past
/// the look-up's links.
int FollowPlacedLink(PlacedName& placed);

/// What an open found: the descriptor and its facts.
struct OpenedFile {
  int Fd = -1;
  HostFileInfo Info;  ///< also filled when the file was found but not opened
  bool Found = false;
  std::uint32_t DirectoryOwner = 0;  ///< of the directory it lies in; for a write only
};

/// How far an open of an existing file may go.
struct OpenRules {
  /// A file the run takes its orders from (the configuration): every link
  /// on the way the run's user's or root's (LookUpRules::OwnLinksOnly), and
  /// the file itself as TrustedFileReason wants it.
  bool Trusted = false;
};

/// Opens the existing file that `placed` names with `access` (O_RDONLY,
/// O_WRONLY or O_RDWR; never creating or truncating). The file is looked at
/// through an O_PATH descriptor first and opened only when it is a regular
/// file, so a device or a pipe is never opened by mistake; a link is
/// followed by the owner rule (and the rules' own) and must still be the
/// same link afterwards. 0, or -errno: -ENXIO for a file of another kind,
/// -EISDIR for a directory, -ELOOP for a link refused or replaced meanwhile,
/// or one past the look-up's links.
int OpenPlacedFile(PlacedName& placed, int access, const OpenRules& rules, OpenedFile& opened);

/// Why the regular file `info` may not be a file the run takes its orders
/// from: kAnotherUsersFile unless it is the run's user's or root's,
/// kOthersMayWrite or kGroupMayWrite when anyone else may write it (a
/// group-writable file is every member's to change), kMoreThanOneLink for a
/// second name that anyone who could see it may have made; 0 when it may.
int TrustedFileReason(const HostFileInfo& info);

/// The mode bits of a file the run creates for others to read (the log, the
/// news files): 0664, which the umask lessens, so that whatever the umask
/// no one but its owner and group may write it.
inline constexpr std::uint32_t kSharedFileMode = 0664;
/// The mode bits of a work file: its owner's alone.
inline constexpr std::uint32_t kPrivateFileMode = 0600;

/// Creates the file that `placed` names, exclusively and never through a
/// link, with `access` and the mode bits `mode` less the umask. 0, or -errno.
int CreatePlacedFile(PlacedName& placed, int access, std::uint32_t mode, OpenedFile& opened);

}  // namespace qp
