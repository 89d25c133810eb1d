#include "io/files/directory_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "io/base/failure.h"
#include "io/files/lookup.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {
namespace {

// How often a lock that another holds is asked for again.
constexpr int kLockRetryMilliseconds = 200;

// Read and write for the owner alone.
constexpr std::uint32_t kLockMode = 0600;
constexpr std::uint32_t kOthersReadWrite = 0066;

// Opening for reading and writing lets the lock be taken where flock(2) is
// carried out as a byte-range lock (NFS), which needs write access.
constexpr int kAccess = O_RDWR | O_NOCTTY | O_NONBLOCK;

// Kept open from the lock taken to the end of the run; its lock goes with it.
// A plain number: nothing closes it while the program's statics go.
int g_lock_fd = -1;

[[noreturn]] void Refuse(int code, int reason) { RaiseFileFailure(code, kLockFileName, reason); }

// Makes the missing lock file; -EEXIST when another made one meanwhile.
int CreateLockFile() {
  Host& host = CurrentHost();
  const int fd = host.OpenAt(kAtWorkingDirectory, std::string(kLockFileName),
                             kAccess | O_CREAT | O_EXCL | O_NOFOLLOW, kLockMode);
  if (fd < 0) return fd;
  Descriptor held(fd);
  // The umask may have taken away bits: the mode is set on the descriptor.
  HostFileInfo info;
  if (const int rc = host.StatOpen(fd, info); rc < 0) return rc;
  if (info.Permissions != kLockMode) {
    if (const int rc = host.ChangeMode(fd, kLockMode); rc < 0) return rc;
  }
  return held.HandOver();
}

// Opens the existing lock file, looked at first through a descriptor that
// opens nothing, so that no device, pipe or link is ever opened.
int OpenExistingLockFile() {
  Host& host = CurrentHost();
  const std::string name(kLockFileName);
  const int look = host.OpenAt(kAtWorkingDirectory, name, O_PATH | O_NOFOLLOW, 0);
  if (look < 0) return look;
  Descriptor held(look);
  HostFileInfo seen;
  if (const int rc = host.StatAt(look, "", seen, false); rc < 0) return rc;
  if (seen.IsLink) Refuse(FailureCode::PermissionDenied, kSymbolicLink);
  if (seen.IsDirectory) Refuse(FailureCode::PathFileAccessError, EISDIR);
  if (!seen.IsRegular) Refuse(FailureCode::PathFileAccessError, kNotARegularFile);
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
void CheckLockFile(int fd) {
  Host& host = CurrentHost();
  HostFileInfo info;
  if (const int rc = host.StatOpen(fd, info); rc < 0) {
    RaiseHostFailure(HostAction::OpenForAppend, kLockFileName, -rc);
  }
  if (!info.IsRegular) Refuse(FailureCode::PathFileAccessError, kNotARegularFile);
  const std::uint32_t user = host.EffectiveUser();
  if (info.Owner != user && info.Owner != 0) {
    Refuse(FailureCode::PermissionDenied, kAnotherUsersFile);
  }
  if (info.LinkCount != 1) Refuse(FailureCode::PermissionDenied, kMoreThanOneLink);
  if ((info.Permissions & kOthersReadWrite) != 0) {
    // Only the owner may change the mode; root's file is as its owner left it.
    if (info.Owner != user) Refuse(FailureCode::PermissionDenied, kOthersMayOpen);
    const int rc = host.ChangeMode(fd, info.Permissions & ~kOthersReadWrite);
    if (rc < 0) RaiseHostFailure(HostAction::OpenForAppend, kLockFileName, -rc);
  }
}

// The open lock file, checked; a failure when it cannot be had.
Descriptor OpenLockFile() {
  // A file made or removed by another between the look and the open is
  // looked at again, a few times.
  int fd = -ENOENT;
  for (int tries = 0; tries < 8; ++tries) {
    fd = OpenExistingLockFile();
    if (fd == -ENOENT) fd = CreateLockFile();
    if (fd != -ENOENT && fd != -EEXIST && fd != -EAGAIN) break;
  }
  if (fd == -ELOOP) Refuse(FailureCode::PermissionDenied, kSymbolicLink);
  if (fd < 0) RaiseHostFailure(HostAction::OpenForAppend, kLockFileName, -fd);
  Descriptor held(fd);
  CheckLockFile(fd);
  return held;
}

}  // namespace

bool TakeDirectoryLock(const LockWait& wait) {
  Descriptor held = OpenLockFile();
  Host& host = CurrentHost();
  // A file system without locks leaves the run unlocked, as it was before
  // there were any.
  bool taken = host.TryLock(held.Fd) != -EAGAIN;
  if (!taken) {
    if (wait.OnWait != nullptr) wait.OnWait();
    const std::int64_t deadline = host.Now() + wait.Seconds;
    while (!taken && host.Now() < deadline) {
      host.Pause(kLockRetryMilliseconds);
      taken = host.TryLock(held.Fd) != -EAGAIN;
    }
  }
  if (taken) {
    ReleaseDirectoryLock();
    g_lock_fd = held.HandOver();
  }
  return taken;
}

void ReleaseDirectoryLock() {
  if (g_lock_fd >= 0) CurrentHost().Close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace qp
