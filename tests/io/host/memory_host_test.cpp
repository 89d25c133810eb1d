// The file system in memory where its answers are easy to get wrong: links
// and how an open treats them, hard links under rename and unlink, owners,
// and the fault plan on top of it.
#include "support/memory_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/fault_host.h"

namespace qp {
namespace {

using test::MemoryHost;

constexpr int kCwd = kAtWorkingDirectory;

TEST(MemoryHostTest, OpensTreatLinksAndKindsAsTheKernelDoes) {
  MemoryHost host;
  host.WriteFile("FILE", "bytes");
  host.MakeLink("FILE", "LINK");
  host.MakeLink("GONE", "DANGLING");
  host.MakeLink("LOOP", "LOOP");
  host.MakeDirectory("DIR");
  host.MakeLink("DIR", "TODIR");
  host.MakeFifo("PIPE");
  host.MakeSocket("SOCKET");
  struct Case {
    const char* Name;
    int Flags;
    int Result;  // 0 when opened, else -errno
  };
  const Case cases[] = {
      {"LINK", O_RDONLY, 0},
      {"LINK", O_RDONLY | O_NOFOLLOW, -ELOOP},
      {"LINK", O_PATH | O_NOFOLLOW, 0},
      {"LINK", O_WRONLY | O_CREAT | O_EXCL, -EEXIST},
      {"LOOP", O_RDONLY, -ELOOP},
      {"TODIR/X", O_WRONLY | O_CREAT | O_NOFOLLOW, 0},  // only the last part is not followed
      {"FILE/X", O_RDONLY, -ENOTDIR},
      {"FILE", O_RDONLY | O_DIRECTORY, -ENOTDIR},
      {"DIR", O_WRONLY, -EISDIR},
      {"DIR", O_PATH | O_DIRECTORY, 0},
      {"PIPE", O_WRONLY | O_NONBLOCK, -ENXIO},  // no reader
      {"SOCKET", O_RDONLY, -ENXIO},
      {"MISSING/X", O_WRONLY | O_CREAT, -ENOENT},
  };
  for (const Case& c : cases) {
    const int fd = host.OpenAt(kCwd, c.Name, c.Flags, 0644);
    EXPECT_EQ(c.Result, fd < 0 ? fd : 0) << c.Name << " " << c.Flags;
    if (fd >= 0) host.Close(fd);
  }
  // An O_CREAT through a dangling link makes the file it names.
  const int made = host.OpenAt(kCwd, "DANGLING", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(made, 0);
  EXPECT_EQ(3, host.Write(made, "new", 3));
  host.Close(made);
  EXPECT_EQ("new", host.Contents("GONE"));

  // A look at the link itself: its status, its text, and no way to read it.
  const int look = host.OpenAt(kCwd, "LINK", O_PATH | O_NOFOLLOW, 0);
  HostFileInfo info;
  ASSERT_EQ(0, host.StatAt(look, "", info, true));
  EXPECT_TRUE(info.IsLink);
  std::string target;
  EXPECT_EQ(0, host.ReadLink(look, target));
  EXPECT_EQ("FILE", target);
  EXPECT_EQ(-ELOOP, host.Reopen(look, O_RDONLY));
  char byte;
  EXPECT_EQ(-EBADF, host.Read(look, &byte, 1));
  host.Close(look);

  // The one-call open takes a regular file beneath the directory alone.
  EXPECT_EQ(-ELOOP, host.OpenRegularAt(kCwd, "LINK", O_RDONLY));
  EXPECT_EQ(-ELOOP, host.OpenRegularAt(kCwd, "TODIR/X", O_RDONLY));
  EXPECT_EQ(-kWrongFileType, host.OpenRegularAt(kCwd, "PIPE", O_RDONLY));
  EXPECT_EQ(-EXDEV, host.OpenRegularAt(kCwd, "../user/FILE", O_RDONLY));
  EXPECT_EQ(0u, host.OpenDescriptors());
}

TEST(MemoryHostTest, HardLinksUnderRenameAndUnlink) {
  MemoryHost host;
  host.WriteFile("A", "a");
  host.MakeHardLink("A", "B");
  host.WriteFile("C", "c");
  const std::uint64_t a = host.Info("A")->Inode;
  EXPECT_EQ(2u, host.Info("A")->LinkCount);

  // Two names of one file: the rename does nothing, and both stay.
  EXPECT_EQ(0, host.RenameAt(kCwd, "A", kCwd, "B"));
  EXPECT_TRUE(host.Info("A"));
  EXPECT_EQ(2u, host.Info("B")->LinkCount);

  // Over another file: that file is gone, the moved one keeps its count.
  const std::int64_t before = host.Info("B")->ChangeTimeNs;
  EXPECT_EQ(0, host.RenameAt(kCwd, "B", kCwd, "C"));
  EXPECT_FALSE(host.Info("B"));
  EXPECT_EQ(a, host.Info("C")->Inode);
  EXPECT_EQ(2u, host.Info("C")->LinkCount);
  EXPECT_LT(before, host.Info("C")->ChangeTimeNs);

  // An open file outlives its names.
  const int fd = host.OpenAt(kCwd, "A", O_RDONLY, 0);
  EXPECT_EQ(0, host.UnlinkAt(kCwd, "A"));
  EXPECT_EQ(1u, host.Info("C")->LinkCount);
  EXPECT_EQ(0, host.UnlinkAt(kCwd, "C"));
  char byte = 0;
  EXPECT_EQ(1, host.Read(fd, &byte, 1));
  EXPECT_EQ('a', byte);
  HostFileInfo info;
  EXPECT_EQ(0, host.StatOpen(fd, info));
  EXPECT_EQ(0u, info.LinkCount);
  host.Close(fd);

  host.MakeDirectory("D");
  host.MakeDirectory("D/E");
  host.WriteFile("D/E/F", "");
  host.WriteFile("G", "");
  EXPECT_EQ(3u, host.Info("D")->LinkCount);
  EXPECT_EQ(-EINVAL, host.RenameAt(kCwd, "D", kCwd, "D/E/D"));
  EXPECT_EQ(-EISDIR, host.RenameAt(kCwd, "G", kCwd, "D"));
  EXPECT_EQ(-ENOTEMPTY, host.RenameAt(kCwd, "D", kCwd, "D/E/../../D/E"));
  EXPECT_EQ(-EISDIR, host.UnlinkAt(kCwd, "D"));
  EXPECT_EQ(0, host.RenameAt(kCwd, "D/E", kCwd, "E"));
  EXPECT_EQ(2u, host.Info("D")->LinkCount);
  EXPECT_EQ("", host.Contents("E/F"));
}

TEST(MemoryHostTest, OwnersAndModesAsAPlainUserAndAsRoot) {
  MemoryHost host;
  host.WriteFile("/tmp/THEIRS", "theirs", 0644);
  host.SetOwner("/tmp/THEIRS", 65534, 65534);
  host.MakeDirectory("LOCKED", 0500);
  for (const std::uint32_t user : {1000u, 0u}) {
    SCOPED_TRACE(user);
    host.SetEffectiveUser(user);
    const bool root = user == 0;
    const int fd = host.OpenAt(kCwd, "/tmp/THEIRS", O_WRONLY, 0);
    EXPECT_EQ(root ? 0 : -EACCES, fd < 0 ? fd : 0);
    if (fd >= 0) host.Close(fd);
    const int read = host.OpenAt(kCwd, "/tmp/THEIRS", O_RDONLY, 0);
    ASSERT_GE(read, 0);
    EXPECT_EQ(root ? 0 : -EPERM, host.ChangeMode(read, 0600));
    host.Close(read);
    const int made = host.OpenAt(kCwd, "LOCKED/NEW", O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_EQ(root ? 0 : -EACCES, made < 0 ? made : 0);
    if (made >= 0) host.Close(made);
  }
  // In a sticky directory a plain user takes away no other user's name.
  host.SetEffectiveUser(1000);
  EXPECT_EQ(-EPERM, host.UnlinkAt(kCwd, "/tmp/THEIRS"));
  EXPECT_EQ(-EPERM, host.RenameAt(kCwd, "/tmp/THEIRS", kCwd, "/tmp/MINE"));
  // A new file is the user's, with the umask taken off.
  host.SetUmask(027);
  const int fd = host.OpenAt(kCwd, "/tmp/MINE", O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  host.Close(fd);
  EXPECT_EQ(1000u, host.Info("/tmp/MINE")->Owner);
  EXPECT_EQ(0640u, host.Info("/tmp/MINE")->Permissions);
}

TEST(MemoryHostTest, DescriptorsKeepTheirPositionFlagsAndLocks) {
  MemoryHost host;
  const int fd = host.OpenAt(kCwd, "LOG", O_RDWR | O_CREAT | O_APPEND, 0644);
  const int other = host.OpenAt(kCwd, "LOG", O_RDWR, 0);
  EXPECT_EQ(3, host.Write(fd, "one", 3));
  EXPECT_EQ(0, host.Seek(fd, 0, SEEK_SET));
  EXPECT_EQ(3, host.Write(fd, "two", 3));   // appended, wherever the position was
  EXPECT_EQ(1, host.Write(other, "O", 1));  // the other description writes at its own 0
  EXPECT_EQ("Onetwo", host.Contents("LOG"));
  EXPECT_EQ(-ENXIO, host.Seek(fd, 6, SEEK_DATA));
  EXPECT_EQ(6, host.Seek(fd, 2, SEEK_HOLE));
  EXPECT_EQ(-EBADF, host.CopyRange(other, 0, fd, 3));  // to an O_APPEND file

  EXPECT_EQ(0, host.TryLock(fd));
  EXPECT_EQ(0, host.TryLock(fd));
  EXPECT_EQ(-EAGAIN, host.TryLock(other));
  host.Close(fd);
  EXPECT_EQ(0, host.TryLock(other));
  host.Close(other);
  EXPECT_EQ(-EBADF, host.Close(other));
}

TEST(MemoryHostTest, TheFaultPlanSitsOnTop) {
  MemoryHost memory;
  test::FaultHost host(memory);
  host.AddFault({test::HostCall::Write, EIO, "BAD", 0, 1});
  const int good = host.OpenAt(kCwd, "GOOD", O_WRONLY | O_CREAT, 0644);
  const int bad = host.OpenAt(kCwd, "BAD", O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(-EIO, host.Write(bad, "x", 1));
  EXPECT_EQ(1, host.Write(bad, "x", 1));
  EXPECT_EQ(1, host.Write(good, "x", 1));
  host.Close(good);
  host.Close(bad);
  EXPECT_EQ("x", memory.Contents("BAD"));
  // The failed write never reached the files.
  EXPECT_EQ(2, memory.CountCalls("Write", "BAD") + memory.CountCalls("Write", "GOOD"));
  EXPECT_EQ(0, memory.CountCalls("Stat"));
}

}  // namespace
}  // namespace qp
