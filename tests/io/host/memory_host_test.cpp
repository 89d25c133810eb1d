// The file system in memory where its answers are easy to get wrong: links
// and how an open treats them, hard links under rename and unlink, owners,
// holes, the count of look-ups and the fault plan on top of it.
#include "support/memory_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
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
  host.WriteFile("/tmp/CLOSED", "root's alone", 0600);
  host.SetOwner("/tmp/CLOSED", 0, 0);
  host.MakeDirectory("LOCKED", 0500);
  struct Identity {
    std::uint32_t User;
    bool OverridesModes;
  };
  int made_count = 0;
  for (const Identity& as : {Identity{1000, false}, Identity{0, false}, Identity{1000, true}}) {
    SCOPED_TRACE(std::to_string(as.User) + (as.OverridesModes ? ", overriding modes" : ""));
    host.SetEffectiveUser(as.User);
    host.SetOverridesModes(as.OverridesModes);
    const bool root = as.User == 0;
    const bool opens_all = root || as.OverridesModes;
    const int fd = host.OpenAt(kCwd, "/tmp/THEIRS", O_WRONLY, 0);
    EXPECT_EQ(opens_all ? 0 : -EACCES, fd < 0 ? fd : 0);
    if (fd >= 0) host.Close(fd);
    const int closed = host.OpenAt(kCwd, "/tmp/CLOSED", O_RDONLY, 0);
    EXPECT_EQ(opens_all ? 0 : -EACCES, closed < 0 ? closed : 0);
    if (closed >= 0) host.Close(closed);
    // Overriding modes is not owning: the mode stays the owner's to change.
    const int read = host.OpenAt(kCwd, "/tmp/THEIRS", O_RDONLY, 0);
    ASSERT_GE(read, 0);
    EXPECT_EQ(root ? 0 : -EPERM, host.ChangeMode(read, 0600));
    host.Close(read);
    const std::string name = "LOCKED/NEW" + std::to_string(++made_count);
    const int made = host.OpenAt(kCwd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_EQ(opens_all ? 0 : -EACCES, made < 0 ? made : 0);
    if (made >= 0) host.Close(made);
    EXPECT_EQ(opens_all, host.Info(name).has_value());
  }
  // In a sticky directory a plain user takes away no other user's name.
  host.SetEffectiveUser(1000);
  host.SetOverridesModes(false);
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

TEST(MemoryHostTest, HolesAreLeftBySeeksAndTruncatesAndFilledByWrites) {
  MemoryHost host;
  const int fd = host.OpenAt(kCwd, "HOLES", O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(0, host.Truncate(fd, 10000));  // a hole of 0 to 10000
  ASSERT_EQ(20000, host.Seek(fd, 20000, SEEK_SET));
  ASSERT_EQ(4, host.Write(fd, "data", 4));  // and one of 10000 to 20000
  ASSERT_EQ(5000, host.Seek(fd, 5000, SEEK_SET));
  ASSERT_EQ(3, host.Write(fd, "mid", 3));  // splits the first
  ASSERT_EQ(0, host.Truncate(fd, 30000));  // a last hole, to the end
  HostFileInfo info;
  ASSERT_EQ(0, host.StatOpen(fd, info));
  EXPECT_EQ(30000u, info.Size);
  EXPECT_EQ(8192u, info.AllocatedBytes);  // seven bytes of data, in two blocks
  struct Case {
    long From;
    int Whence;
    long At;  // or -errno
  };
  const Case cases[] = {
      {0, SEEK_DATA, 5000},       {0, SEEK_HOLE, 0},         {5001, SEEK_DATA, 5001},
      {5001, SEEK_HOLE, 5003},    {5003, SEEK_DATA, 20000},  {20003, SEEK_HOLE, 20004},
      {20004, SEEK_DATA, -ENXIO}, {29999, SEEK_HOLE, 29999}, {30000, SEEK_HOLE, -ENXIO},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.At, host.Seek(fd, c.From, c.Whence)) << c.From << " " << c.Whence;
  }
  // A hole reads as NULs; a write of the whole file leaves none.
  char bytes[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(8, host.ReadAt(fd, bytes, sizeof bytes, 4998));
  EXPECT_EQ(std::string("\0\0mid\0\0\0", 8), std::string(bytes, 8));
  const std::string whole = host.Contents("HOLES");
  ASSERT_EQ(0, host.Seek(fd, 0, SEEK_SET));
  ASSERT_EQ(30000, host.Write(fd, whole.data(), whole.size()));
  EXPECT_EQ(0, host.Seek(fd, 0, SEEK_DATA));
  EXPECT_EQ(30000, host.Seek(fd, 0, SEEK_HOLE));
  ASSERT_EQ(0, host.StatOpen(fd, info));
  EXPECT_EQ(32768u, info.AllocatedBytes);

  // A terabyte behind the data costs nothing, reads as NULs and can be cut back.
  constexpr long kTerabyte = 1L << 40;
  ASSERT_EQ(0, host.Truncate(fd, kTerabyte));
  ASSERT_EQ(0, host.StatOpen(fd, info));
  EXPECT_EQ(static_cast<std::uint64_t>(kTerabyte), info.Size);
  EXPECT_EQ(32768u, info.AllocatedBytes);
  EXPECT_EQ(30000, host.Seek(fd, 0, SEEK_HOLE));
  EXPECT_EQ(-ENXIO, host.Seek(fd, 30000, SEEK_DATA));
  EXPECT_EQ(4, host.ReadAt(fd, bytes, sizeof bytes, kTerabyte - 4));
  EXPECT_EQ(std::string(4, '\0'), std::string(bytes, 4));
  EXPECT_EQ(kTerabyte, host.Seek(fd, 0, SEEK_END));
  ASSERT_EQ(0, host.Truncate(fd, 29999));
  ASSERT_EQ(0, host.StatOpen(fd, info));
  EXPECT_EQ(29999u, info.Size);
  EXPECT_EQ(whole.substr(0, 29999), host.Contents("HOLES"));
  host.Close(fd);
}

TEST(MemoryHostTest, LookUpsAndListingsAreCountedByName) {
  MemoryHost host;
  host.MakeDirectory("/srv");
  host.MakeDirectory("/srv/NEWS");
  host.WriteFile("/srv/NEWS/SPORTSG.NWS", "news");
  host.WriteFile("/srv/NEWS/XSPORTSG.NWS", "other");
  host.ChangeDirectory("/srv");
  host.ClearCalls();
  HostFileInfo info;
  std::string names;
  // A walk part by part: NEWS once, then each name in it through its descriptor.
  const int news = host.OpenAt(kCwd, "NEWS", O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
  ASSERT_GE(news, 0);
  EXPECT_EQ(0, host.ListNamesAt(news, names));
  EXPECT_EQ(0, host.StatAt(news, "SPORTSG.NWS", info, false));
  EXPECT_EQ(0, host.StatAt(news, "", info, false));  // the descriptor itself: no look-up
  const int fd = host.OpenAt(news, "SPORTSG.NWS", O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  char bytes[4];
  EXPECT_EQ(4, host.Read(fd, bytes, 4));  // a call on a descriptor: no look-up
  host.Close(fd);
  EXPECT_EQ(1, host.LookUps("NEWS"));
  EXPECT_EQ(2, host.LookUps("SPORTSG.NWS"));
  EXPECT_EQ(2, host.LookUps("NEWS/SPORTSG.NWS"));
  EXPECT_EQ(1, host.Listings("NEWS"));
  // A path walked again by the kernel looks up every part of it once more;
  // a rename looks up both its names.
  EXPECT_EQ(0, host.StatAt(kCwd, "NEWS/SPORTSG.NWS", info, true));
  const int again = host.OpenAt(kCwd, "/srv/NEWS", O_PATH | O_DIRECTORY, 0);
  ASSERT_GE(again, 0);
  EXPECT_EQ(0, host.ListNamesAt(again, names));
  host.Close(again);
  EXPECT_EQ(0, host.RenameAt(news, "XSPORTSG.NWS", kCwd, "NEWS/OLD.NWS"));
  host.Close(news);
  EXPECT_EQ(4, host.LookUps("NEWS"));
  EXPECT_EQ(3, host.LookUps("SPORTSG.NWS"));
  EXPECT_EQ(1, host.LookUps("XSPORTSG.NWS"));
  EXPECT_EQ(1, host.LookUps("OLD.NWS"));
  EXPECT_EQ(0, host.LookUps("news"));
  EXPECT_EQ(2, host.Listings("NEWS"));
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
