// Files reached through directory descriptors: a name is looked up once,
// one part at a time, and the descriptor is the truth afterwards. Every
// relative name starts at the working directory, which the kernel holds by
// its inode (kAtWorkingDirectory), so a rename of it or of anything on the way
// after the look-up changes nothing that the run reaches.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "io/host.h"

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

/// Where a host path leads: the directory its last part lies in, and that part.
struct PlacedName {
  HeldDescriptor Held;                  ///< the directory, unless it is the working one
  int Directory = kAtWorkingDirectory;  ///< Held.Fd, or kAtWorkingDirectory
  std::string Name;                     ///< the last part
  std::uint32_t DirectoryOwner = 0;     ///< when OwnerKnown
  bool OwnerKnown = false;
};

/// Makes sure `placed.DirectoryOwner` is known, with a status call when the
/// walk did not tell it; 0, or -errno.
int KnowDirectoryOwner(PlacedName& placed);

/// Opens the directory at `hostPath` as an O_PATH descriptor, walking it one
/// part at a time from the working directory (from the root for an absolute
/// path): a part that is a symbolic link is followed only when the link and
/// the directory it leads to have one owner. 0, or -errno (-ELOOP for a link
/// that may not be followed, -ENOTDIR for a part that is no directory).
int PlaceDirectory(const std::string& hostPath, PlacedName& placed);

/// Walks the directory parts of `hostPath` as PlaceDirectory does; `placed`
/// then names its last part in the directory reached.
int PlaceHostPath(const std::string& hostPath, PlacedName& placed);

/// Opens the directory part of `hostPath` in one look-up that follows every
/// link on the way, as the system does (a path the user chose, such as
/// /dev/fd/63, whose /dev/fd is root's link to the user's own /proc/self/fd);
/// `placed` then names its last part there. 0, or -errno.
int PlaceChosenPath(const std::string& hostPath, PlacedName& placed);

/// When `placed` names a symbolic link, follows it by the same owner rule,
/// part by part, until it names what is no link (or nothing): 0, or -ELOOP
/// for a link that may not be followed or that leads to no file.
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
  bool FollowAnyLink = false;  ///< links followed as the kernel follows them
  bool AllowPipe = false;      ///< a pipe may be opened, as well as a regular file
};

/// Opens the existing file that `placed` names with `access` (O_RDONLY,
/// O_WRONLY or O_RDWR; never creating or truncating). The file is looked at
/// through an O_PATH descriptor first and opened only when it is a regular
/// file (or a pipe that the rules allow), so a device or a pipe is never
/// opened by mistake; a link is followed by the owner rule unless the rules
/// say otherwise, and must still be the same link afterwards. 0, or -errno:
/// -ENXIO for a file of another kind, -EISDIR for a directory, -ELOOP for a
/// link refused or replaced meanwhile.
int OpenPlacedFile(PlacedName& placed, int access, const OpenRules& rules, OpenedFile& opened);

/// Creates the file that `placed` names, exclusively and never through a
/// link, with `access` and the mode bits 0666 less the umask. 0, or -errno.
int CreatePlacedFile(PlacedName& placed, int access, OpenedFile& opened);

}  // namespace qp
