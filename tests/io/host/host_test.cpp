#include "io/host/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

class RealHostTest : public ::testing::Test {
 protected:
  test::ScopedTempDir dir_;
  Host& host_ = RealHost();
};

TEST_F(RealHostTest, ErrorsComeBackAsNegativeErrno) {
  HostFileInfo info;
  EXPECT_EQ(-ENOENT, host_.OpenAt(kAtWorkingDirectory, "missing.txt", O_RDONLY, 0));
  EXPECT_EQ(-ENOENT, host_.StatAt(kAtWorkingDirectory, "missing.txt", info, true));
  EXPECT_EQ(-ENOENT, host_.UnlinkAt(kAtWorkingDirectory, "missing.txt"));
  std::string names;
  EXPECT_EQ(-EBADF, host_.ListNamesAt(-1, names));
  EXPECT_EQ(-EBADF, host_.Write(-1, "x", 1));
  char byte;
  EXPECT_EQ(-EBADF, host_.ReadAt(-1, &byte, 1, 0));
}

TEST_F(RealHostTest, OpenedFilesAreNotInheritedByCommands) {
  const int fd = host_.OpenAt(kAtWorkingDirectory, "file.txt", O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(0, host_.Close(fd));
}

TEST_F(RealHostTest, FileInfo) {
  test::WriteFile("ro.txt", "12345");
  fs::permissions("ro.txt", fs::perms::owner_read);
  fs::create_directory("sub");
  HostFileInfo info;
  ASSERT_EQ(0, host_.StatAt(kAtWorkingDirectory, "ro.txt", info, true));
  EXPECT_TRUE(info.IsRegular);
  EXPECT_FALSE(info.IsDirectory);
  EXPECT_FALSE(info.OwnerWritable);
  EXPECT_EQ(5u, info.Size);
  ASSERT_EQ(0, host_.StatAt(kAtWorkingDirectory, "sub", info, true));
  EXPECT_TRUE(info.IsDirectory);
  EXPECT_TRUE(info.OwnerWritable);
}

TEST_F(RealHostTest, ReadAtLeavesThePositionAlone) {
  test::WriteFile("digits.txt", "0123456789");
  const int fd = host_.OpenAt(kAtWorkingDirectory, "digits.txt", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  char bytes[8] = {};
  EXPECT_EQ(4, host_.ReadAt(fd, bytes, sizeof bytes, 6));
  EXPECT_EQ("6789", std::string(bytes, 4));
  EXPECT_EQ(2, host_.Read(fd, bytes, 2));
  EXPECT_EQ("01", std::string(bytes, 2));
  EXPECT_EQ(0, host_.Close(fd));
}

TEST_F(RealHostTest, ListNamesAtLeavesOutTheDotEntries) {
  test::WriteFile("b.txt", "");
  test::WriteFile(".hidden", "");
  fs::create_directory("dir");
  std::string packed;
  ASSERT_EQ(0, host_.ListNamesAt(kAtWorkingDirectory, packed));
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ('\0', packed.back());
  std::vector<std::string> names;
  for (std::size_t at = 0; at < packed.size(); at = packed.find('\0', at) + 1) {
    names.emplace_back(packed.c_str() + at);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".hidden", "b.txt", "dir"}), names);
}

// Runs `program` with its standard input from `in` and its output into
// `out`, both files of the test directory; the status.
int RunWithFiles(Host& host, const std::string& program, const std::vector<std::string>& arguments,
                 const char* in, const char* out, const std::string& prefix) {
  const int input = host.OpenAt(kAtWorkingDirectory, in, O_RDONLY, 0);
  const int output = host.OpenAt(kAtWorkingDirectory, out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int status = host.RunProgram(program, arguments, input, output, prefix);
  host.Close(input);
  host.Close(output);
  return status;
}

TEST_F(RealHostTest, RunProgramGetsItsInputAndOutputAsDescriptors) {
  fs::create_directory("bin");
  test::WriteFile("bin/MYFILTER", "#!/bin/sh\nread line\necho \"got $line $1 $#\"\n");
  fs::permissions("bin/MYFILTER", fs::perms::owner_all);
  test::WriteFile("in.txt", "hello\n");
  const std::string filter = (dir_.path() / "bin/MYFILTER").string();
  // A blank or a redirection in an argument is the argument's own text.
  EXPECT_EQ(0, RunWithFiles(host_, filter, {"MYFILTER", "/R > x"}, "in.txt", "out.txt", ""));
  EXPECT_EQ("got hello /R > x 1\n", test::ReadFile("out.txt"));
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(RealHostTest, RunProgramGivesTheChildsStatus) {
  test::WriteFile("in.txt", "");
  EXPECT_EQ(-ENOENT, RunWithFiles(host_, "/no/such/program", {"X"}, "in.txt", "out.txt", ""));
  EXPECT_EQ(3, RunWithFiles(host_, "/bin/sh", {"sh", "-c", "exit 3"}, "in.txt", "out.txt", ""));
  EXPECT_EQ(kSignalledStatus + 9,
            RunWithFiles(host_, "/bin/sh", {"sh", "-c", "kill -9 $$"}, "in.txt", "out.txt", ""));
}

TEST_F(RealHostTest, ChildPathKeepsOnlyAbsoluteEntriesBehindThePrefix) {
  // A program of the name in the working directory, and the same name
  // through a relative entry: neither may run.
  fs::create_directory("rel");
  for (const char* path : {"PROBE", "rel/PROBE"}) {
    test::WriteFile(path, "#!/bin/sh\necho planted\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  test::WriteFile("in.txt", "");
  const char* saved = std::getenv("PATH");
  const std::string old_path = saved != nullptr ? saved : "";
  struct Case {
    const char* Path;
    const char* Expected;
  };
  const Case cases[] = {
      {".:/usr/bin:/bin", "/usr/bin:/bin"},
      {":/usr/bin::rel:/bin:", "/usr/bin:/bin"},
      // Nothing left: the child has no PATH, and the shell its own default.
      {"rel", nullptr},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.Path, 1);
    EXPECT_EQ(127, RunWithFiles(host_, "/bin/sh", {"sh", "-c", "PROBE 2>/dev/null"}, "in.txt",
                                "out.txt", ""))
        << c.Path;
    EXPECT_EQ("", test::ReadFile("out.txt")) << c.Path;
    const std::string expected = c.Expected != nullptr ? std::string(":") + c.Expected : "";
    EXPECT_EQ(0, RunWithFiles(host_, "/bin/sh", {"sh", "-c", "/bin/echo \"$PATH\""}, "in.txt",
                              "path.txt", "/opt/f"))
        << c.Path;
    EXPECT_EQ("/opt/f" + expected + "\n", test::ReadFile("path.txt")) << c.Path;
  }
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(RealHostTest, ReopenGivesTheSameInodeWhateverTheNameNamesNow) {
  test::WriteFile("a.txt", "first");
  const int look = host_.OpenAt(kAtWorkingDirectory, "a.txt", O_PATH | O_NOFOLLOW, 0);
  ASSERT_GE(look, 0);
  fs::rename("a.txt", "b.txt");
  test::WriteFile("a.txt", "planted");
  const int fd = host_.Reopen(look, O_RDONLY);
  ASSERT_GE(fd, 0);
  char bytes[16] = {};
  EXPECT_EQ(5, host_.Read(fd, bytes, sizeof bytes));
  EXPECT_EQ("first", std::string(bytes, 5));
  host_.Close(fd);
  host_.Close(look);
}

TEST_F(RealHostTest, LockIsRefusedWhileAnotherOpenHoldsIt) {
  test::WriteFile("lock.txt", "");
  const int first = host_.OpenAt(kAtWorkingDirectory, "lock.txt", O_RDWR, 0);
  // Read access is all that flock(1) needs to hold it.
  const int second = host_.OpenAt(kAtWorkingDirectory, "lock.txt", O_RDONLY, 0);
  EXPECT_EQ(0, host_.TryLock(first));
  EXPECT_EQ(-EAGAIN, host_.TryLock(second));
  host_.Close(first);
  EXPECT_EQ(0, host_.TryLock(second));
  host_.Close(second);
}

TEST_F(RealHostTest, HolesAreToldByTheirSizeAndFoundBySeeking) {
  const int fd = host_.OpenAt(kAtWorkingDirectory, "holes.txt", O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  constexpr long kData = 64L << 20;
  ASSERT_EQ(0, host_.Truncate(fd, kData + 4096));
  ASSERT_EQ(kData, host_.Seek(fd, kData, SEEK_SET));
  ASSERT_EQ(5, host_.Write(fd, "data\n", 5));
  HostFileInfo info;
  ASSERT_EQ(0, host_.StatOpen(fd, info));
  if (info.AllocatedBytes >= info.Size) GTEST_SKIP() << "the file system here makes no holes";
  EXPECT_EQ(kData, host_.Seek(fd, 0, SEEK_DATA));
  EXPECT_LE(kData + 5, host_.Seek(fd, kData, SEEK_HOLE));
  EXPECT_EQ(-ENXIO, host_.Seek(fd, kData + 4096 + 1, SEEK_DATA));
  host_.Close(fd);
}

TEST(StartedProgramPath, LeadsWhereProcSaysTheProgramLies) {
  EXPECT_EQ(fs::canonical("/proc/self/exe").string(), StartedProgramPath());
  EXPECT_EQ(RealHost().ExecutablePath(), StartedProgramPath());
}

TEST(CurrentHost, SetHostSwitchesAndRestores) {
  test::FaultHost fake;
  EXPECT_EQ(&RealHost(), &CurrentHost());
  {
    test::ScopedHost scoped(fake);
    EXPECT_EQ(&fake, &CurrentHost());
    fake.SetNow(700000000);
    EXPECT_EQ(700000000, CurrentHost().Now());
  }
  EXPECT_EQ(&RealHost(), &CurrentHost());
}

TEST(FaultHost, FaultsCountMatchingCallsOnly) {
  test::ScopedTempDir dir;
  test::WriteFile("A.TXT", "a");
  test::WriteFile("B.TXT", "b");
  test::FaultHost fake;
  fake.AddFault({test::HostCall::Open, EIO, "B.TXT", 1, 2});
  auto open = [&](const char* name) {
    const int fd = fake.OpenAt(kAtWorkingDirectory, name, O_RDONLY, 0);
    if (fd >= 0) fake.Close(fd);
    return fd < 0 ? fd : 0;
  };
  EXPECT_EQ(0, open("A.TXT"));
  EXPECT_EQ(0, open("B.TXT"));  // skipped
  EXPECT_EQ(0, open("A.TXT"));
  EXPECT_EQ(-EIO, open("B.TXT"));
  EXPECT_EQ(-EIO, open("B.TXT"));
  EXPECT_EQ(0, open("B.TXT"));  // used up

  // A write fault finds the descriptor by the path it was opened with.
  const int fd = fake.OpenAt(kAtWorkingDirectory, "A.TXT", O_WRONLY, 0);
  ASSERT_GE(fd, 0);
  fake.AddFault({test::HostCall::Write, ENOSPC, "A.TXT", 0, 0});
  EXPECT_EQ(-ENOSPC, fake.Write(fd, "x", 1));
  EXPECT_EQ(-ENOSPC, fake.Write(fd, "x", 1));
  fake.ClearFaults();
  EXPECT_EQ(1, fake.Write(fd, "x", 1));
  EXPECT_EQ(0, fake.Close(fd));
}

// Short writes are carried on to the end; a failed or empty one ends it with
// its reason. Standard output is what the fake host keeps for the test.
TEST(WriteWhole, CarriesOnAfterShortWritesAndTellsWhyItStopped) {
  struct Case {
    const char* What;
    test::HostFault Fault;
    int Error;
    std::string Written;
  } const cases[] = {
      {"one byte a write", {test::HostCall::Write, 0, "", 0, 0, 1}, 0, "line\n"},
      {"disk full at the third", {test::HostCall::Write, ENOSPC, "", 2, 1, 0}, ENOSPC, "li"},
      {"nothing taken", {test::HostCall::Write, 0, "", 0, 1, 0}, EIO, ""},
  };
  for (const Case& c : cases) {
    test::FaultHost host;
    host.AddFault(c.Fault);
    // The writes before a failure take a byte each.
    if (c.Fault.Error != 0) host.AddFault({test::HostCall::Write, 0, "", 0, 0, 1});
    EXPECT_EQ(c.Error, WriteWhole(STDOUT_FILENO, "line\n", host)) << c.What;
    EXPECT_EQ(c.Written, host.StandardOutput()) << c.What;
  }
}

}  // namespace
}  // namespace qp
