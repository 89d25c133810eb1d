#include "io/files/directory_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "io/base/failure.h"
#include "io/files/access.h"
#include "io/files/lookup.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {
namespace {

// How often a lock that another holds is asked for again.
constexpr int kLockRetryMilliseconds = 200;

// Kept open from the lock taken to the end of the run; its lock goes with it.
// A plain number: nothing closes it while the program's statics go.
int g_lock_fd = -1;

}  // namespace

bool TakeDirectoryLock(const LockWait& wait) {
  Descriptor held(OpenLockFile(std::string(kLockFileName)));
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
