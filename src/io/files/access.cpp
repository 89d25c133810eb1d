#include "io/files/access.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "io/base/ascii.h"
#include "io/base/failure.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {
namespace {

bool InUse(FilesInUse inUse, const HostFileInfo& info) {
  return std::ranges::any_of(inUse, [&](const FileKey& key) {
    return key.Device == info.Device && key.Inode == info.Inode;
  });
}

void RefuseInUse(std::string_view name, FilesInUse inUse, const HostFileInfo& info) {
  if (InUse(inUse, info)) RaiseFileFailure(FailureCode::FileAlreadyOpen, name, 0);
}

// Raises the failure of a look-up that failed on the way to `name`'s last
// part: a directory missing in every letter case, or no directory, is a
// path not found, and so is a loop of links but for a file to read, which
// is not found; a link that a rule refused is `refusedCode` with the rule;
// anything else is what the host's error means to `action`.
[[noreturn]] void RefuseWay(std::string_view name, int rc, const LookUpRules& rules,
                            HostAction action, FailureCode refusedCode) {
  if (rc == -ENOENT || rc == -ENOTDIR) RaiseFileFailure(FailureCode::PathNotFound, name, ENOENT);
  if (rc == -ELOOP && rules.Refusal == 0) {
    RaiseFileFailure(
        action == HostAction::OpenForInput ? FailureCode::FileNotFound : FailureCode::PathNotFound,
        name, ELOOP);
  }
  if (rc == -ELOOP) RaiseFileFailure(refusedCode, name, rules.Refusal);
  RaiseFileFailure(FailureForHostError(action, -rc), name, -rc);
}

// The reason a failed open of the last part gives the report.
int OpenReason(int rc, const LookUpRules& rules) {
  return rc == -ENXIO ? kNotARegularFile : LookUpReason(rc, rules);
}

[[noreturn]] void Abandoned(int fd, std::string_view name, FailureCode code, int reason) {
  if (fd >= 0) CurrentHost().Close(fd);
  RaiseFileFailure(code, name, reason);
}

// Opens the existing file that `found` names to read: a failure as the
// host's errors mean to an input, or `refusedCode` for a link that a rule refused.
OpenedFile OpenFoundToRead(std::string_view name, FoundName& found, FailureCode refusedCode) {
  OpenedFile opened;
  if (const int rc = OpenFoundFile(found, O_RDONLY, opened); rc < 0) {
    const int reason = OpenReason(rc, found.Rules);
    RaiseFileFailure(reason < 0 && reason != kNotARegularFile
                         ? refusedCode
                         : FailureForHostError(HostAction::OpenForInput, -rc),
                     name, reason);
  }
  return opened;
}

// The descriptor that `full` (a FullName) names as one of the run's own
// (/dev/fd/N, /proc/self/fd/N, /dev/stdin), as a shell's `<(command)`
// gives; -1 for any other name.
int OwnDescriptorNamed(const std::string& full) {
  if (full == "C:\\DEV\\STDIN") return 0;
  for (const std::string_view prefix : {"C:\\DEV\\FD\\", "C:\\PROC\\SELF\\FD\\"}) {
    if (!full.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(full).substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return -1;
    int fd = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

// Opens anew the file that the run's descriptor `fd` holds: a pipe as it is,
// a regular file as TrustedFileReason allows, nothing else.
OpenedFile OpenOwnDescriptor(std::string_view name, int fd) {
  Host& host = CurrentHost();
  OpenedFile opened;
  if (const int rc = host.StatOpen(fd, opened.Info); rc < 0) {
    RaiseFileFailure(FailureCode::FileNotFound, name, rc == -EBADF ? ENOENT : -rc);
  }
  if (!opened.Info.IsPipe && !opened.Info.IsRegular) {
    RaiseFileFailure(
        opened.Info.IsDirectory ? FailureCode::PathFileAccessError : FailureCode::FileNotFound,
        name, opened.Info.IsDirectory ? EISDIR : kNotARegularFile);
  }
  if (opened.Info.IsRegular) {
    if (const int refused = TrustedFileReason(opened.Info); refused != 0) {
      RaiseFileFailure(FailureCode::PermissionDenied, name, refused);
    }
  }
  // A pipe's reads wait for its writer, as pipes do; its open does not (the
  // host's), since a writer may have written all and gone.
  const int again = host.Reopen(fd, O_RDONLY | O_NOCTTY | (opened.Info.IsPipe ? 0 : O_NONBLOCK));
  if (again < 0) {
    // Without /proc no name reaches a descriptor.
    RaiseFileFailure(FailureCode::FileNotFound, name, again == -ENOSYS ? ENOENT : -again);
  }
  HostFileInfo info;
  if (host.StatOpen(again, info) < 0 || !IsSameInode(info, opened.Info)) {
    Abandoned(again, name, FailureCode::FileNotFound, ENOENT);
  }
  opened.Fd = again;
  opened.Found = true;
  return opened;
}

// A file to write that is there already, but whose open failed with
// `error`: what it is comes before what its open reported.
[[noreturn]] void RefuseExisting(std::string_view name, const OpenedFile& opened, int error,
                                 int reason, HostAction action, FilesInUse inUse) {
  if (opened.Found) {
    RefuseInUse(name, inUse, opened.Info);
    if (opened.Info.IsDirectory) RaiseFileFailure(FailureCode::PathFileAccessError, name, EISDIR);
    // A clear owner-write bit makes a file read-only for everyone, root too.
    if (opened.Info.IsRegular && !opened.Info.OwnerWritable) {
      RaiseFileFailure(FailureCode::PathFileAccessError, name, kReadOnlyFile);
    }
  }
  if (error == ELOOP) RaiseFileFailure(FailureCode::PermissionDenied, name, reason);
  // A pipe, device or socket: what is refused is that it is no file.
  RaiseFileFailure(FailureForHostError(action, error), name,
                   error == ENXIO ? kNotARegularFile : error);
}

// Why the run may not write over the existing file `info`, which lies in a
// directory of `directoryOwner`: another user's file in a directory that
// others may write to was put there for the run to write through; a second
// name of a file can be made by anyone who can see it, whoever owns it.
// A failure, 55 first for a file the caller holds open.
void CheckWritten(std::string_view name, const HostFileInfo& info, std::uint32_t directoryOwner,
                  FilesInUse inUse, int fd) {
  if (InUse(inUse, info)) Abandoned(fd, name, FailureCode::FileAlreadyOpen, 0);
  // Only a regular file is written: a pipe, socket or device could hold the
  // run for ever, or take its bytes elsewhere.
  if (!info.IsRegular) Abandoned(fd, name, FailureCode::PathFileAccessError, kNotARegularFile);
  if (info.Owner != CurrentHost().EffectiveUser() && info.Owner != directoryOwner) {
    Abandoned(fd, name, FailureCode::PermissionDenied, kAnotherUsersFile);
  }
  if (info.LinkCount > 1) Abandoned(fd, name, FailureCode::PermissionDenied, kMoreThanOneLink);
  // A clear owner-write bit makes a file read-only for everyone, root too.
  if (!info.OwnerWritable) Abandoned(fd, name, FailureCode::PathFileAccessError, kReadOnlyFile);
}

// ---- the run's lock file

// Read and write for the owner alone.
constexpr std::uint32_t kLockMode = 0600;
constexpr std::uint32_t kOthersReadWrite = 0066;

// Opening for reading and writing lets the lock be taken where flock(2) is
// carried out as a byte-range lock (NFS), which needs write access.
constexpr int kAccess = O_RDWR | O_NOCTTY | O_NONBLOCK;

// The lock file is opened in the working directory by its own name alone.
[[noreturn]] void RefuseLock(std::string_view name, FailureCode code, int reason) {
  RaiseFileFailure(code, name, reason);
}

// Makes the missing lock file; -EEXIST when another made one meanwhile.
int CreateLockFile(const std::string& name) {
  FoundName found;
  found.Name = name;
  found.NameMatched = true;
  OpenedFile made;
  if (const int rc = CreateFoundFile(found, kAccess, kLockMode, made); rc < 0) {
    return rc;
  }
  Descriptor held(made.Fd);
  // The umask may have taken away bits: the mode is set on the descriptor.
  if (made.Info.Permissions != kLockMode) {
    if (const int rc = CurrentHost().ChangeMode(made.Fd, kLockMode); rc < 0) return rc;
  }
  return held.HandOver();
}

// Opens the existing lock file, looked at first through a descriptor that
// opens nothing, so that no device, pipe or link is ever opened.
int OpenExistingLockFile(const std::string& name) {
  Host& host = CurrentHost();
  const int look = host.OpenAt(kAtWorkingDirectory, name, O_PATH | O_NOFOLLOW, 0);
  if (look < 0) return look;
  Descriptor held(look);
  HostFileInfo seen;
  if (const int rc = host.StatAt(look, "", seen, false); rc < 0) return rc;
  if (seen.IsLink) RefuseLock(name, FailureCode::PermissionDenied, kSymbolicLink);
  if (seen.IsDirectory) RefuseLock(name, FailureCode::PathFileAccessError, EISDIR);
  if (!seen.IsRegular) RefuseLock(name, FailureCode::PathFileAccessError, kNotARegularFile);
  const auto open = [&](int access) {
    int fd = host.Reopen(look, access);
    if (fd != -ENOSYS) return fd;
    // Without /proc the name is opened once more, and must give the same file.
    fd = host.OpenAt(kAtWorkingDirectory, name, access | O_NOFOLLOW, 0);
    HostFileInfo info;
    if (fd >= 0 &&
        (host.StatOpen(fd, info) < 0 || info.Device != seen.Device || info.Inode != seen.Inode)) {
      host.Close(fd);
      return -EAGAIN;  // swapped meanwhile: looked at again
    }
    return fd;
  };
  const int fd = open(kAccess);
  // A file its owner may only read still takes a lock where flock(2) is the
  // kernel's own, as flock(1) takes it.
  return fd == -EACCES ? open((kAccess & ~O_ACCMODE) | O_RDONLY) : fd;
}

// The checks on what the open lock file is, made on its descriptor.
void CheckLockFile(std::string_view name, int fd) {
  Host& host = CurrentHost();
  HostFileInfo info;
  if (const int rc = host.StatOpen(fd, info); rc < 0) {
    RaiseHostFailure(HostAction::OpenForAppend, name, -rc);
  }
  if (!info.IsRegular) RefuseLock(name, FailureCode::PathFileAccessError, kNotARegularFile);
  const std::uint32_t user = host.EffectiveUser();
  if (!IsOwnOrRoot(info.Owner)) RefuseLock(name, FailureCode::PermissionDenied, kAnotherUsersFile);
  if (info.LinkCount != 1) RefuseLock(name, FailureCode::PermissionDenied, kMoreThanOneLink);
  if ((info.Permissions & kOthersReadWrite) != 0) {
    // Only the owner may change the mode; root's file is as its owner left it.
    if (info.Owner != user) RefuseLock(name, FailureCode::PermissionDenied, kOthersMayOpen);
    const int rc = host.ChangeMode(fd, info.Permissions & ~kOthersReadWrite);
    if (rc < 0) RaiseHostFailure(HostAction::OpenForAppend, name, -rc);
  }
}

}  // namespace

int OpenLockFile(std::string_view lockName) {
  const std::string name(lockName);
  // A file made or removed by another between the look and the open is
  // looked at again, a few times.
  int fd = -ENOENT;
  for (int tries = 0; tries < 8; ++tries) {
    fd = OpenExistingLockFile(name);
    if (fd == -ENOENT) fd = CreateLockFile(name);
    if (fd != -ENOENT && fd != -EEXIST && fd != -EAGAIN) break;
  }
  if (fd == -ELOOP) RefuseLock(name, FailureCode::PermissionDenied, kSymbolicLink);
  if (fd < 0) RaiseHostFailure(HostAction::OpenForAppend, name, -fd);
  Descriptor held(fd);
  CheckLockFile(name, fd);
  return held.HandOver();
}

OpenedFile OpenToRead(std::string_view name, const DosName& parsed) {
  FoundName found;
  if (const int rc = LookUpName(parsed, found); rc < 0) {
    RefuseWay(name, rc, found.Rules, HostAction::OpenForInput,
              FailureForHostError(HostAction::OpenForInput, ELOOP));
  }
  return OpenFoundToRead(name, found, FailureForHostError(HostAction::OpenForInput, ELOOP));
}

OpenedFile OpenListedToRead(std::string_view name, const DosName& parsed,
                            const FileIdentity& identity) {
  FoundName found;
  if (const int rc = LookUpName(parsed, found); rc < 0) {
    RefuseWay(name, rc, found.Rules, HostAction::OpenForInput,
              FailureForHostError(HostAction::OpenForInput, ELOOP));
  }
  // The listing saw the name in lower case: that spelling is tried first.
  if (identity.LowerCaseName && !found.NameMatched) {
    for (char& c : found.Name) c = AsciiLower(c);
  }
  OpenedFile opened =
      OpenFoundToRead(name, found, FailureForHostError(HostAction::OpenForInput, ELOOP));
  if (opened.Info.Device != identity.Device || opened.Info.Inode != identity.Inode) {
    // Not the file that the listing saw: another has been put in its place.
    Abandoned(opened.Fd, name, FailureCode::FileNotFound, ENOENT);
  }
  return opened;
}

OpenedFile OpenChosenToRead(std::string_view name, const DosName& parsed) {
  if (const int own = OwnDescriptorNamed(parsed.FullName); own >= 0) {
    return OpenOwnDescriptor(name, own);
  }
  FoundName found;
  found.Rules.OwnLinksOnly = true;
  found.Rules.RankCases = true;
  if (const int rc = LookUpName(parsed, found); rc < 0) {
    RefuseWay(name, rc, found.Rules, HostAction::OpenForInput, FailureCode::PermissionDenied);
  }
  // A refusal by a rule is 70; what the host reports (a missing file, a
  // loop of links) is what any input's is.
  OpenedFile opened = OpenFoundToRead(name, found, FailureCode::PermissionDenied);
  if (const int refused = TrustedFileReason(opened.Info); refused != 0) {
    Abandoned(opened.Fd, name, FailureCode::PermissionDenied, refused);
  }
  return opened;
}

OpenedFile OpenToWrite(std::string_view name, const DosName& parsed, bool append,
                       FilesInUse inUse) {
  const HostAction action = append ? HostAction::OpenForAppend : HostAction::OpenForOutput;
  const int access = append ? O_RDWR : O_WRONLY;
  // Found as the run's own first, lest a new file be made beside one in
  // another letter case, or another's be written before the run's own.
  FoundName found;
  found.Rules.RankCases = true;
  if (const int rc = LookUpName(parsed, found); rc < 0) {
    RefuseWay(name, rc, found.Rules, action, FailureCode::PermissionDenied);
  }
  OpenedFile opened;
  int rc = OpenFoundFile(found, access, opened);
  if (rc == -ENOENT && !opened.Found) {
    rc = CreateFoundFile(found, access, kSharedFileMode, opened);
    // Made by another in the moment between: taken as it is, checked as any.
    if (rc == -EEXIST) rc = OpenFoundFile(found, access, opened);
  }
  if (rc < 0) RefuseExisting(name, opened, -rc, LookUpReason(rc, found.Rules), action, inUse);
  CheckWritten(name, opened.Info, opened.DirectoryOwner, inUse, opened.Fd);
  return opened;
}

ReplacedFile FindToReplace(std::string_view name, const DosName& parsed, FilesInUse inUse) {
  Host& host = CurrentHost();
  ReplacedFile replaced;
  FoundName& target = replaced.Target;
  target.Rules.RankCases = true;
  if (const int rc = LookUpName(parsed, target); rc < 0) {
    RefuseWay(name, rc, target.Rules, HostAction::OwnFile, FailureCode::PermissionDenied);
  }
  HostFileInfo info;
  if (const int rc = FollowLastLink(target, &info); rc == -ELOOP) {
    RaiseFileFailure(FailureCode::PermissionDenied, name, LookUpReason(rc, target.Rules));
  } else if (rc < 0) {
    RaiseHostFailure(HostAction::OwnFile, name, -rc);
  }
  if (info.Inode == 0) return replaced;  // nothing there yet
  if (const int rc = KnowDirectory(target); rc < 0)
    RaiseHostFailure(HostAction::OwnFile, name, -rc);
  CheckWritten(name, info, target.DirectoryInfo.Owner, inUse, -1);
  // Bits that another user chose are not the run's to copy; and a news file
  // is never made set-id, sticky or writable by others, whatever it replaces.
  if (info.Owner == host.EffectiveUser()) {
    replaced.KeptPermissions = static_cast<int>(info.Permissions & 0775);
  }
  return replaced;
}

OpenedFile MakeOwnFile(std::string_view name, const DosName& parsed, int access, FilesInUse inUse) {
  Host& host = CurrentHost();
  FoundName found;
  if (const int rc = LookUpNewName(parsed, found); rc < 0) {
    RefuseWay(name, rc, found.Rules, HostAction::OwnFile,
              FailureForHostError(HostAction::OwnFile, ELOOP));
  }
  // Every name of the directory that differs from it only in letter case
  // goes, its own spelling too: a link itself, never its target.
  int rc = 0;
  std::vector<std::string> spellings;
  {
    // Let go before the removals, which the kept listing then takes in place.
    const auto names = ListingOf(found, rc);
    if (names == nullptr) RaiseHostFailure(HostAction::OwnFile, name, -rc);
    for (std::size_t at = 0; at < names->size(); at = names->find('\0', at) + 1) {
      if (AsciiSameIgnoringCase(names->c_str() + at, found.Name))
        spellings.emplace_back(names->c_str() + at);
    }
  }
  for (const std::string& entry : spellings) {
    HostFileInfo info;
    if (host.StatAt(found.At, entry, info, false) == 0) RefuseInUse(name, inUse, info);
    rc = RemoveName(found.At, entry);
    if (rc < 0 && rc != -ENOENT) RaiseHostFailure(HostAction::OwnFile, name, -rc);
  }
  OpenedFile made;
  // Made again by another in the moment since the removal: a failure.
  rc = CreateFoundFile(found, access, kPrivateFileMode, made);
  if (rc < 0) RaiseHostFailure(HostAction::OwnFile, name, -rc);
  return made;
}

OpenedFile OpenOwnFileAgain(std::string_view name, const DosName& parsed, const FileKey& own) {
  FoundName found;
  if (const int rc = LookUpNewName(parsed, found); rc < 0) {
    RefuseWay(name, rc, found.Rules, HostAction::OwnFile,
              FailureForHostError(HostAction::OwnFile, ELOOP));
  }
  OpenedFile opened;
  if (const int rc = OpenFoundFile(found, O_RDONLY, opened); rc < 0) {
    RaiseHostFailure(HostAction::OwnFile, name, -rc);
  }
  if (opened.Info.Device != own.Device || opened.Info.Inode != own.Inode) {
    Abandoned(opened.Fd, name, FailureCode::FileNotFound, ENOENT);
  }
  return opened;
}

bool RemoveOwnFile(std::string_view name, const DosName& parsed, const FileKey* own,
                   FilesInUse inUse) {
  Host& host = CurrentHost();
  FoundName found;
  if (const int rc = LookUpNewName(parsed, found); rc < 0) {
    RefuseWay(name, rc, found.Rules, HostAction::OwnFile,
              FailureForHostError(HostAction::OwnFile, ELOOP));
  }
  HostFileInfo info;
  if (const int rc = host.StatAt(found.At, found.Name, info, false); rc < 0) {
    RaiseHostFailure(HostAction::OwnFile, name, -rc);
  }
  if (own == nullptr || info.Device != own->Device || info.Inode != own->Inode) return false;
  RefuseInUse(name, inUse, info);
  const int rc = RemoveName(found.At, found.Name);
  if (rc < 0 && rc != -ENOENT) RaiseHostFailure(HostAction::OwnFile, name, -rc);
  return true;
}

int TrustedFileReason(const HostFileInfo& info) {
  if (!IsOwnOrRoot(info.Owner)) return kAnotherUsersFile;
  if ((info.Permissions & 0002) != 0) return kOthersMayWrite;
  if ((info.Permissions & 0020) != 0) return kGroupMayWrite;
  if (info.LinkCount > 1) return kMoreThanOneLink;
  return 0;
}

int LookAtListedEntry(FoundName& directory, const std::string& name, HostFileInfo& info) {
  Host& host = CurrentHost();
  int found = host.StatAt(directory.At, name, info, false);
  const bool link = found == 0 && info.IsLink;
  if (link) {
    // A link is listed only when it and its target have one owner: anyone
    // who can write the directory could point one at another's file.
    const std::uint32_t link_owner = info.Owner;
    found = host.StatAt(directory.At, name, info, true);
    if (found == 0 && info.Owner != link_owner) return 0;
  }
  // Gone since the listing, a link that leads nowhere or round in a loop,
  // or one that the kernel will not follow for us (fs.protected_symlinks):
  // passed over like any entry that cannot be read.
  if (found == -ENOENT || found == -ELOOP || found == -ENOTDIR || found == -ENAMETOOLONG ||
      found == -EACCES) {
    return 0;
  }
  if (found < 0) return found;
  // Pipes, sockets and devices are no files of a directory: opening a pipe
  // would wait for a writer that never comes.
  if (!info.IsDirectory && !info.IsRegular) return 0;
  // A second name for any file is made by anyone who can see the file and
  // write the directory: one is trusted only where no one but the file's
  // owner may write the directory.
  // A link's target has its second name where anyone could make one beside
  // it: the rule is that of the directory the link leads to.
  if (info.IsRegular && info.LinkCount > 1) {
    FoundName reached;
    reached.At = directory.At;
    reached.Name = name;
    reached.NameMatched = true;
    FoundName* holder = &directory;
    if (link) {
      HostFileInfo last;
      const int rc = FollowLastLink(reached, &last);
      if (rc == -ELOOP || rc == -EACCES || rc == -ENOTDIR) return 0;
      if (rc < 0) return rc;
      if (last.Inode == 0 || !IsSameInode(last, info)) return 0;
      holder = &reached;
    }
    if (const int rc = KnowDirectory(*holder); rc < 0) return rc;
    if (info.Owner != holder->DirectoryInfo.Owner ||
        (holder->DirectoryInfo.Permissions & 0022) != 0) {
      return 0;
    }
  }
  return 1;
}

}  // namespace qp
