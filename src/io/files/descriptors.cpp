#include "io/files/descriptors.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "io/base/failure.h"

namespace qp {
namespace {

constexpr int kLook = O_PATH | O_NOFOLLOW;

bool SameFile(const HostFileInfo& a, const HostFileInfo& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

bool IsOwnOrRoot(std::uint32_t owner) {
  return owner == 0 || owner == CurrentHost().EffectiveUser();
}

// -ELOOP for a link that a rule refuses, which the report names.
int Refuse(LookUpRules& rules, int reason = kRefusedLink) {
  rules.Refusal = reason;
  return -ELOOP;
}

// Counts the link `link` against the look-up's links: 0 when it may be
// followed, else -ELOOP.
int TakeLink(LookUpRules& rules, const HostFileInfo& link) {
  if (rules.OwnLinksOnly && !IsOwnOrRoot(link.Owner)) return Refuse(rules, kAnotherUsersLink);
  if (rules.LinksLeft <= 0) return -ELOOP;
  --rules.LinksLeft;
  return 0;
}

// The parts of `path` between slashes, empty ones left out.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

int WalkDirectory(int start, const std::string& path, PlacedName& placed);

// Steps from `placed` into its part `part`, which must be a directory or a
// link to one that the owner rule lets the walk follow.
int StepInto(PlacedName& placed, const std::string& part) {
  Host& host = CurrentHost();
  const int fd = host.OpenAt(placed.Directory, part, kLook, 0);
  if (fd < 0) return fd;
  HeldDescriptor held(fd);
  HostFileInfo info;
  if (const int rc = host.StatAt(fd, "", info, false); rc < 0) return rc;
  if (info.IsDirectory) {
    placed.Held = std::move(held);
    placed.Directory = placed.Held.Fd;
    placed.DirectoryOwner = info.Owner;
    placed.DirectoryPermissions = info.Permissions;
    placed.OwnerKnown = true;
    return 0;
  }
  if (!info.IsLink) return -ENOTDIR;
  if (const int rc = TakeLink(placed.LookUp, info); rc < 0) return rc;
  std::string target;
  if (const int rc = host.ReadLink(fd, target); rc < 0) return rc;
  PlacedName reached;
  reached.LookUp = placed.LookUp;
  const int walked = WalkDirectory(placed.Directory, target, reached);
  placed.LookUp = reached.LookUp;
  if (walked < 0) return walked;
  if (const int rc = KnowDirectoryOwner(reached); rc < 0) return rc;
  if (reached.DirectoryOwner != info.Owner) return Refuse(placed.LookUp);
  // The link must still be the one read: else the walk took a path that
  // the name no longer has.
  HostFileInfo again;
  if (host.StatAt(placed.Directory, part, again, false) < 0 || !SameFile(again, info)) {
    return Refuse(placed.LookUp);
  }
  placed = std::move(reached);
  return 0;
}

// Walks `path` from the directory `start`; `placed` keeps its look-up rules
// and the links they have left, and is filled anew.
int WalkDirectory(int start, const std::string& path, PlacedName& placed) {
  Host& host = CurrentHost();
  const LookUpRules rules = placed.LookUp;
  placed = PlacedName{};
  placed.LookUp = rules;
  if (!path.empty() && path[0] == '/') {
    const int root = host.OpenAt(kAtWorkingDirectory, "/", O_PATH | O_DIRECTORY, 0);
    if (root < 0) return root;
    placed.Held = HeldDescriptor(root);
    placed.Directory = root;
  } else if (start != kAtWorkingDirectory) {
    const int copy = host.OpenAt(start, ".", O_PATH | O_DIRECTORY, 0);
    if (copy < 0) return copy;
    placed.Held = HeldDescriptor(copy);
    placed.Directory = copy;
  }
  // The owner of the directory the walk starts from is asked for only when
  // a check needs it.
  for (const std::string& part : SplitPath(path)) {
    if (part == ".") continue;
    if (const int rc = StepInto(placed, part); rc < 0) return rc;
  }
  return 0;
}

// The directory part of `hostPath` (with its last slash) and its last part.
void SplitLast(const std::string& hostPath, std::string& directory, std::string& last) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) {
    directory.clear();
    last = hostPath;
  } else {
    directory = hostPath.substr(0, slash + 1);
    last = hostPath.substr(slash + 1);
  }
}

}  // namespace

HeldDescriptor& HeldDescriptor::operator=(HeldDescriptor&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0) CurrentHost().Close(Fd);
    Fd = std::exchange(other.Fd, -1);
  }
  return *this;
}

HeldDescriptor::~HeldDescriptor() {
  if (Fd >= 0) CurrentHost().Close(Fd);
}

int LookUpReason(int rc, const LookUpRules& rules) {
  return rc == -ELOOP && rules.Refusal != 0 ? rules.Refusal : -rc;
}

int KnowDirectoryOwner(PlacedName& placed) {
  if (placed.OwnerKnown) return 0;
  HostFileInfo info;
  if (const int rc = CurrentHost().StatAt(placed.Directory, "", info, true); rc < 0) return rc;
  placed.DirectoryOwner = info.Owner;
  placed.DirectoryPermissions = info.Permissions;
  placed.OwnerKnown = true;
  return 0;
}

int PlaceDirectory(const std::string& hostPath, PlacedName& placed) {
  return WalkDirectory(kAtWorkingDirectory, hostPath, placed);
}

int PlaceHostPath(const std::string& hostPath, PlacedName& placed) {
  std::string directory;
  std::string last;
  SplitLast(hostPath, directory, last);
  if (const int rc = PlaceDirectory(directory, placed); rc < 0) return rc;
  placed.Name = last;
  return 0;
}

int FollowPlacedLink(PlacedName& placed) {
  Host& host = CurrentHost();
  for (;;) {
    HostFileInfo link;
    const int found = host.StatAt(placed.Directory, placed.Name, link, false);
    if (found == -ENOENT) return 0;
    if (found < 0) return found;
    if (!link.IsLink) return 0;
    if (const int rc = TakeLink(placed.LookUp, link); rc < 0) return rc;
    const int fd = host.OpenAt(placed.Directory, placed.Name, kLook, 0);
    if (fd < 0) return fd;
    HeldDescriptor held(fd);
    HostFileInfo opened;
    if (const int rc = host.StatAt(fd, "", opened, false); rc < 0) return rc;
    if (!SameFile(opened, link)) return Refuse(placed.LookUp);
    std::string target;
    if (const int rc = host.ReadLink(fd, target); rc < 0) return rc;
    std::string directory;
    std::string last;
    SplitLast(target, directory, last);
    PlacedName reached;
    reached.LookUp = placed.LookUp;
    const int walked = WalkDirectory(placed.Directory, directory, reached);
    placed.LookUp = reached.LookUp;
    if (walked == -ENOENT || walked == -ENOTDIR) return Refuse(placed.LookUp);
    if (walked < 0) return walked;
    reached.Name = last;
    // A link to no file has no owner to match: it is not followed to make one.
    HostFileInfo target_info;
    if (last.empty() || host.StatAt(reached.Directory, last, target_info, false) < 0 ||
        target_info.Owner != link.Owner) {
      return Refuse(placed.LookUp);
    }
    placed = std::move(reached);
  }
}

namespace {

int OpenPlaced(PlacedName& placed, int access, bool mayFollow, OpenedFile& opened) {
  Host& host = CurrentHost();
  opened = OpenedFile{};
  const int flags = access | O_NOCTTY | O_NONBLOCK;
  // A regular file that no link reaches, the common case, in one call that
  // opens nothing else; a link, a file of another kind, or any failure but
  // a missing name takes the way below, which tells them apart.
  if (const int fd = host.OpenRegularAt(placed.Directory, placed.Name, flags); fd >= 0) {
    int rc = host.StatOpen(fd, opened.Info);
    if (rc == 0 && access != O_RDONLY) rc = KnowDirectoryOwner(placed);
    if (rc < 0) {
      host.Close(fd);
      return rc;
    }
    opened.Found = true;
    opened.DirectoryOwner = access != O_RDONLY ? placed.DirectoryOwner : 0;
    opened.Fd = fd;
    return 0;
  } else if (fd == -ENOENT) {
    return fd;
  }
  const int look = host.OpenAt(placed.Directory, placed.Name, kLook, 0);
  if (look < 0) return look;
  HeldDescriptor held(look);
  if (const int rc = host.StatAt(look, "", opened.Info, false); rc < 0) return rc;
  opened.Found = true;
  // Only a write asks whose directory it is.
  if (access != O_RDONLY) {
    if (const int rc = KnowDirectoryOwner(placed); rc < 0) return rc;
    opened.DirectoryOwner = placed.DirectoryOwner;
  }

  if (opened.Info.IsLink) {
    // Followed once: a link in its target's place by now was swapped in.
    if (!mayFollow) return Refuse(placed.LookUp);
    const HostFileInfo link = opened.Info;
    PlacedName target;
    const int copy = host.OpenAt(placed.Directory, ".", O_PATH | O_DIRECTORY, 0);
    if (copy < 0) return copy;
    target.Held = HeldDescriptor(copy);
    target.Directory = copy;
    target.Name = placed.Name;
    target.DirectoryOwner = placed.DirectoryOwner;
    target.DirectoryPermissions = placed.DirectoryPermissions;
    target.OwnerKnown = placed.OwnerKnown;
    target.LookUp = placed.LookUp;
    int rc = FollowPlacedLink(target);
    if (rc == 0) rc = OpenPlaced(target, access, false, opened);
    placed.LookUp = target.LookUp;
    if (rc < 0) return rc;
    HostFileInfo again;
    if (host.StatAt(placed.Directory, placed.Name, again, false) < 0 || !SameFile(again, link)) {
      host.Close(opened.Fd);
      opened.Fd = -1;
      return Refuse(placed.LookUp);
    }
    return 0;
  }

  if (opened.Info.IsDirectory) return -EISDIR;
  if (!opened.Info.IsRegular) return -ENXIO;
  int fd = host.Reopen(look, flags);
  if (fd >= 0) {
    // Reopened through its own descriptor: the very inode that was looked at.
    opened.Fd = fd;
    return 0;
  }
  if (fd != -ENOSYS) return fd;
  // Without /proc the name is opened once more, and must give the same file.
  fd = host.OpenAt(placed.Directory, placed.Name, flags | O_NOFOLLOW, 0);
  if (fd < 0) return fd == -ELOOP ? Refuse(placed.LookUp) : fd;
  HostFileInfo info;
  if (const int rc = host.StatOpen(fd, info); rc < 0 || !SameFile(info, opened.Info)) {
    host.Close(fd);
    return rc < 0 ? rc : Refuse(placed.LookUp);
  }
  opened.Info = info;
  opened.Fd = fd;
  return 0;
}

}  // namespace

int OpenPlacedFile(PlacedName& placed, int access, const OpenRules& rules, OpenedFile& opened) {
  if (rules.Trusted) placed.LookUp.OwnLinksOnly = true;
  return OpenPlaced(placed, access, true, opened);
}

int TrustedFileReason(const HostFileInfo& info) {
  if (!IsOwnOrRoot(info.Owner)) return kAnotherUsersFile;
  if ((info.Permissions & 0002) != 0) return kOthersMayWrite;
  if ((info.Permissions & 0020) != 0) return kGroupMayWrite;
  if (info.LinkCount > 1) return kMoreThanOneLink;
  return 0;
}

int CreatePlacedFile(PlacedName& placed, int access, std::uint32_t mode, OpenedFile& opened) {
  Host& host = CurrentHost();
  opened = OpenedFile{};
  const int fd = host.OpenAt(placed.Directory, placed.Name,
                             access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                             static_cast<int>(mode & 0777));
  if (fd < 0) return fd;
  if (const int rc = host.StatOpen(fd, opened.Info); rc < 0) {
    // Made just now and known to no one: it goes again with the failure.
    host.Close(fd);
    host.UnlinkAt(placed.Directory, placed.Name);
    return rc;
  }
  opened.Fd = fd;
  opened.Found = true;
  if (KnowDirectoryOwner(placed) == 0) opened.DirectoryOwner = placed.DirectoryOwner;
  return 0;
}

}  // namespace qp
