#include "io/files/directory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "io/base/failure.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

constexpr const char* kLock = "QUILPOST.LCK";

// True when another open of the lock file cannot take its lock now.
bool LockHeldElsewhere() {
  const int probe = open(kLock, O_RDONLY | O_NONBLOCK);
  if (probe < 0) return false;
  const bool held = flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(probe);
  return held;
}

struct stat StatOf(const char* name) {
  struct stat st {};
  EXPECT_EQ(0, lstat(name, &st)) << name;
  return st;
}

TEST(DirectoryLock, MadeForTheRunsUserAloneWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0277}) {
    test::ScopedTempDir dir;
    const mode_t saved = umask(mask);
    const bool taken = TakeDirectoryLock(LockWait{});
    umask(saved);
    EXPECT_TRUE(taken) << mask;
    const struct stat st = StatOf(kLock);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << mask;
    EXPECT_EQ(0600u, st.st_mode & 07777) << mask;
    EXPECT_EQ(geteuid(), st.st_uid) << mask;
    EXPECT_TRUE(LockHeldElsewhere()) << mask;
    ReleaseDirectoryLock();
    EXPECT_FALSE(LockHeldElsewhere()) << mask;
    // Never removed: removing it would let a run lock a file that another
    // has just made anew.
    EXPECT_EQ(0, access(kLock, F_OK)) << mask;
  }
}

TEST(DirectoryLock, AnExistingLockFileMustBeTheRunsAloneOrIsRefusedByItsRule) {
  struct Case {
    const char* Label;
    std::function<void()> Plant;
    std::optional<std::uint32_t> ActingAs;  // the user the run acts as, when not the real one
    FailureCode Code;                       // None: taken
    int Reason;
    mode_t ModeAfter;  // of the lock file (what a link leads to) afterwards
  };
  const auto file = [](mode_t mode) {
    return [mode] {
      test::WriteFile(kLock, "");
      chmod(kLock, mode);
    };
  };
  const uid_t me = geteuid();
  const Case cases[] = {
      {"the run's own", file(0600), std::nullopt, FailureCode::None, 0, 0600},
      // flock(1) makes it 0666 less the umask: the run's own is tightened.
      {"the run's own, readable by all", file(0644), std::nullopt, FailureCode::None, 0, 0600},
      {"the run's own, writable by all", file(0666), std::nullopt, FailureCode::None, 0, 0600},
      {"the run's own, executable by others", file(0711), std::nullopt, FailureCode::None, 0, 0711},
      {"the run's own, read-only", file(0400), std::nullopt, FailureCode::None, 0, 0400},
      // Root's file would be allowed: as root, the file goes to another user.
      {"another user's",
       [&] {
         file(0600)();
         if (me == 0) {
           EXPECT_EQ(0, chown(kLock, 4343, static_cast<gid_t>(-1)));
         }
       },
       me == 0 ? std::nullopt : std::optional<std::uint32_t>(me + 1000),
       FailureCode::PermissionDenied, kAnotherUsersFile, 0600},
      {"a second hard link",
       [&] {
         file(0600)();
         EXPECT_EQ(0, link(kLock, "KEEP.LCK"));
       },
       std::nullopt, FailureCode::PermissionDenied, kMoreThanOneLink, 0600},
      {"a symbolic link to the run's own file",
       [] {
         test::WriteFile("TARGET", "");
         chmod("TARGET", 0644);
         EXPECT_EQ(0, symlink("TARGET", kLock));
       },
       std::nullopt, FailureCode::PermissionDenied, kSymbolicLink, 0644},
      {"a pipe", [] { mkfifo(kLock, 0600); }, std::nullopt, FailureCode::PathFileAccessError,
       kNotARegularFile, 0600},
      {"a directory", [] { mkdir(kLock, 0700); }, std::nullopt, FailureCode::PathFileAccessError,
       EISDIR, 0700},
  };
  for (const Case& c : cases) {
    test::ScopedTempDir dir;
    c.Plant();
    test::FaultHost host;
    test::ScopedHost scoped(host);
    if (c.ActingAs) host.SetEffectiveUser(*c.ActingAs);
    const std::optional<Failure> failure = test::FailureOf([] { TakeDirectoryLock(LockWait{}); });
    if (c.Code == FailureCode::None) {
      EXPECT_FALSE(failure) << c.Label << ": " << (failure ? FailureNumber(failure->Code) : 0);
      EXPECT_TRUE(LockHeldElsewhere()) << c.Label;
    } else {
      ASSERT_TRUE(failure) << c.Label;
      EXPECT_EQ(c.Code, failure->Code) << c.Label;
      EXPECT_EQ(kLock, failure->FileName) << c.Label;
      EXPECT_EQ(c.Reason, failure->HostError) << c.Label;
      EXPECT_FALSE(LockHeldElsewhere()) << c.Label;
    }
    struct stat st {};
    ASSERT_EQ(0, stat(kLock, &st)) << c.Label;
    EXPECT_EQ(c.ModeAfter, st.st_mode & 07777) << c.Label;
    ReleaseDirectoryLock();
  }
}

TEST(DirectoryLock, RootsLockFileServesARunOfAnotherUserOnlyWhenClosedToOthers) {
  // In memory, where the run is truly a plain user: root's lock file that
  // its group or others may open is no lock of the run's, and not the run's
  // to close. A run that opens what it likes (CAP_DAC_OVERRIDE) meets the
  // same rule on a file the user alone could not open.
  struct Case {
    std::uint32_t Mode;
    std::uint32_t Group;
    bool OverridesModes;
    FailureCode Code;  // None: taken
    int HostError;
  };
  const Case cases[] = {
      {0600, 0, true, FailureCode::None, 0},
      {0640, 0, true, FailureCode::PermissionDenied, kOthersMayOpen},
      {0644, 0, false, FailureCode::PermissionDenied, kOthersMayOpen},
      {0660, 4242, false, FailureCode::PermissionDenied, kOthersMayOpen},
      // One that the run cannot open at all is the kernel's refusal.
      {0600, 0, false, FailureCode::PathFileAccessError, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Mode) + (c.OverridesModes ? ", overriding modes" : ""));
    test::MemoryHost host;
    test::ScopedHost scoped(host);
    host.SetEffectiveUser(4242);
    host.SetOverridesModes(c.OverridesModes);
    host.WriteFile(kLock, "", c.Mode);
    host.SetOwner(kLock, 0, c.Group);
    const std::optional<Failure> failure = test::FailureOf([] { TakeDirectoryLock(LockWait{}); });
    if (c.Code == FailureCode::None) {
      EXPECT_FALSE(failure) << (failure ? FailureNumber(failure->Code) : 0);
      // Held: another open of it cannot take the lock.
      const int probe = host.OpenAt(kAtWorkingDirectory, kLock, O_RDONLY, 0);
      ASSERT_GE(probe, 0);
      EXPECT_EQ(-EAGAIN, host.TryLock(probe));
      host.Close(probe);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(c.Code, failure->Code);
      EXPECT_EQ(kLock, failure->FileName);
      EXPECT_EQ(c.HostError, failure->HostError);
    }
    EXPECT_EQ(c.Mode, host.Info(kLock)->Permissions) << "root's file keeps its mode";
    ReleaseDirectoryLock();
    EXPECT_EQ(0u, host.OpenDescriptors());
  }
}

TEST(DirectoryLock, WithoutProcTheNameIsOpenedAgainAndMustBeTheFileLookedAt) {
  test::ScopedTempDir dir;
  test::WriteFile(kLock, "");
  chmod(kLock, 0600);
  test::FaultHost host;
  test::ScopedHost scoped(host);
  // The reopen through /proc fails as it does where there is none.
  host.AddFault(test::HostFault{test::HostCall::Open, ENOSYS, "", 1, 1});
  EXPECT_TRUE(TakeDirectoryLock(LockWait{}));
  EXPECT_TRUE(LockHeldElsewhere());
  ReleaseDirectoryLock();
}

}  // namespace
}  // namespace qp
