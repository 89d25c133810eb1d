#include "run/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/files/directory_lock.h"
#include "screen/console.h"
#include "support/fault_host.h"
#include "support/run_clock.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

TEST(GetCommandTail, BlankThenArgumentsJoinedAndCut) {
  EXPECT_EQ("", GetCommandTail({}));
  EXPECT_EQ(" SPORTS.CFG", GetCommandTail({"SPORTS.CFG"}));
  EXPECT_EQ(" my conf.cfg", GetCommandTail({"my", "conf.cfg"}));
  EXPECT_EQ(" ", GetCommandTail({""}));
  const std::string tail = GetCommandTail({std::string(200, 'x'), "y"});
  EXPECT_EQ(127u, tail.size());
  EXPECT_EQ(" " + std::string(126, 'x'), tail);
}

TEST(GetCommandTail, RestoresTheCallersLabel) {
  LabelScope outer(200);
  GetCommandTail({"A"});
  EXPECT_EQ(200, CurrentLabel());
}

TEST(UpperCaseInPlace, OnlyAsciiLettersChange) {
  std::string text = "sports.cfg \x82t\xE9 Zz{`";
  UpperCaseInPlace(text);
  EXPECT_EQ("SPORTS.CFG \x82T\xE9 ZZ{`", text);
}

// For a run inside EXPECT_EXIT's child: a fake host on the clock preset,
// installed until the child ends, and `keys` as the key source.
test::FaultHost& ChildHost(KeySource keys) {
  static test::FaultHost host;
  SetHost(&host);
  test::SetRunDay(host);
  SetKeySource(keys);
  return host;
}

TEST(FinishRun, AgainAfterAHandedBackFailureNotAfterANamedCase) {
  struct Case {
    const char* Label;
    bool HandlerBusy;  // as after a named case
    const char* Log;   // what QUILPOST.LOG holds at the end
    const char* Said;  // on standard error
  };
  const Case cases[] = {
      // The idle handler logs the failure of the Completed line, hands back,
      // and Finish runs again from its first step.
      {"idle", false,
       "07-04-1992   - !!!  Undefined Error 57 in line 8000  !!!\r\n"
       "07-04-1992  - *** Completed Quillpost session ***\r\n",
       "quillpost: Undefined Error 57 in line 8000: QUILPOST.LOG: Input/output error\n"},
      // The busy handler does not run: the report ends the run at once.
      {"busy", true, "",
       "quillpost: Device I/O error in line 8000 of module QUILPOST: QUILPOST.LOG: Input/output "
       "error\n"},
  };
  for (const Case& c : cases) {
    test::ScopedTempDir dir;
    EXPECT_EXIT(
        {
          test::FaultHost& host = ChildHost([] { return std::string("x"); });
          OpenChannel(5, "QUILPOST.LOG", ChannelMode::Append);
          // Nearly a full buffer: the Completed line has to write it out,
          // and that write meets an I/O error; the log stays open.
          PrintText(5, std::string(500, '.'));
          host.AddFault({test::HostCall::Write, EIO, "QUILPOST.LOG", 0, 1});
          RunState state;
          state.HandlerBusy = c.HandlerBusy;
          FinishRun(state);
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(c.Said))
        << c.Label;
    EXPECT_EQ(c.Log, test::ReadFile("QUILPOST.LOG")) << c.Label;
  }
}

// How many keys the fake key source still gives before input ends.
int g_keys_left = 0;

std::string KeysThenEndOfInput() {
  if (g_keys_left == 0) return std::string();
  --g_keys_left;
  return std::string("x");
}

TEST(RunQuillpost, EndOfInputAtAKeyWaitEndsTheRunWhereItStood) {
  struct Case {
    const char* Label;
    int Keys;         // keys before the end of input
    const char* Log;  // QUILPOST.LOG at the end; nullptr when it was never made
  };
  const Case cases[] = {
      // At the title screen: nothing has been logged yet.
      {"title screen", 0, nullptr},
      // At the final screen, after the failure of the missing argument: the
      // session was logged to its end.
      {"final screen", 1,
       "07-04-1992  - *** Begin Quillpost ***\r\n"
       "07-04-1992  - !!!  No .CFG file specified  !!!\r\n"
       "07-04-1992  - *** Completed Quillpost session ***\r\n"},
  };
  for (const Case& c : cases) {
    test::ScopedTempDir dir;
    EXPECT_EXIT(
        {
          ChildHost(KeysThenEndOfInput);
          g_keys_left = c.Keys;
          RunState state;
          RunQuillpost(state);
        },
        ::testing::ExitedWithCode(1), "")
        << c.Label;
    if (c.Log == nullptr) {
      EXPECT_FALSE(std::filesystem::exists("QUILPOST.LOG")) << c.Label;
    } else {
      EXPECT_EQ(c.Log, test::ReadFile("QUILPOST.LOG")) << c.Label;
    }
  }
}

TEST(OpenSessionLog, WaitsForAnotherRunsLockSayingSoOnceAndGivesUp) {
  struct Case {
    const char* Label;
    bool OtherHolds;  // another open of the lock file holds its lock throughout
    std::optional<test::HostFault> Fault;
    int WaitSeconds;
    bool Opened;
    const char* Said;  // on standard error, there being no screen
  };
  constexpr const char* kWaiting = "quillpost: waiting for another run in this directory to end\n";
  const Case cases[] = {
      {"free", false, std::nullopt, 600, true, ""},
      // Another run holds it at first: the next try gets it.
      {"held, then let go", false, test::HostFault{test::HostCall::Lock, EAGAIN, "", 0, 1}, 600,
       true, kWaiting},
      {"held for the whole wait", true, std::nullopt, 5, false, kWaiting},
      {"held, no wait at all", true, std::nullopt, 0, false, kWaiting},
      // Where there is no lock to be had the run goes on as it did without.
      {"no locks on this file system", false,
       test::HostFault{test::HostCall::Lock, ENOLCK, "", 0, 1}, 600, true, ""},
  };
  for (const Case& c : cases) {
    test::ScopedTempDir dir;
    test::FaultHost host;
    test::ScopedHost scoped(host);
    host.SetNow(1700000000);
    int other = -1;
    if (c.OtherHolds) {
      // As `flock QUILPOST.LCK command` holds it.
      other = open("QUILPOST.LCK", O_RDONLY | O_CREAT, 0600);
      ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB)) << c.Label;
    }
    if (c.Fault) host.AddFault(*c.Fault);
    ::testing::internal::CaptureStderr();
    const bool opened = OpenSessionLog(c.WaitSeconds);
    EXPECT_EQ(c.Said, ::testing::internal::GetCapturedStderr()) << c.Label;
    EXPECT_EQ(c.Opened, opened) << c.Label;
    // The log is opened only with the lock held, and then bears no lock.
    EXPECT_EQ(c.Opened, std::filesystem::exists("QUILPOST.LOG")) << c.Label;
    if (c.OtherHolds) {
      // The wait ran for its whole length on the clock, and not longer.
      EXPECT_EQ(1700000000 + c.WaitSeconds, host.Now()) << c.Label;
      close(other);
    } else if (c.Label == std::string("free")) {
      const int probe = open("QUILPOST.LCK", O_RDONLY);
      EXPECT_NE(0, flock(probe, LOCK_EX | LOCK_NB)) << c.Label;
      close(probe);
      const int log = open("QUILPOST.LOG", O_RDONLY);
      struct flock read_lock {};
      read_lock.l_type = F_RDLCK;
      EXPECT_EQ(0, fcntl(log, F_OFD_SETLK, &read_lock))
          << "a reader's lock on the log holds nothing";
      close(log);
    }
    CloseAllChannels();
    ReleaseDirectoryLock();
  }
}

// A reader of the conference who takes a read lock on the log, as anyone
// who may read it can, holds no run up.
TEST(OpenSessionLog, AReadersLockOnTheLogHoldsNoRunUp) {
  test::ScopedTempDir dir;
  test::WriteFile("QUILPOST.LOG", "");
  const int reader = open("QUILPOST.LOG", O_RDONLY);
  struct flock read_lock {};
  read_lock.l_type = F_RDLCK;
  ASSERT_EQ(0, fcntl(reader, F_OFD_SETLK, &read_lock));
  ASSERT_EQ(0, flock(reader, LOCK_SH | LOCK_NB));
  test::FaultHost host;
  test::ScopedHost scoped(host);
  host.SetNow(1700000000);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(OpenSessionLog(0));
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  CloseAllChannels();
  ReleaseDirectoryLock();
  close(reader);
}

}  // namespace
}  // namespace qp
