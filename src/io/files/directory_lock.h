// The lock that lets one run at a time work in a conference directory: a
// flock(2) lock on a file of the run's own there, which no one who may only
// read the directory can open, and which flock(1) can take as well.
#pragma once

#include <string_view>

namespace qp {

/// The lock file's name, in the working directory.
inline constexpr std::string_view kLockFileName = "QUILPOST.LCK";

/// How long the lock is waited for while another holds it, and what is done
/// once when the wait begins.
struct LockWait {
  int Seconds = 600;
  void (*OnWait)() = nullptr;
};

/// Opens the lock file as OpenLockFile (io/files/access.h) does, never
/// removed, and takes its lock, waiting as `wait` says. False, with nothing
/// held, when another held the lock for the whole wait; a failure names what
/// was refused.
bool TakeDirectoryLock(const LockWait& wait);

/// Lets the lock go; nothing when none is held.
void ReleaseDirectoryLock();

}  // namespace qp
