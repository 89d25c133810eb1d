// The rules of the look-ups and opens: links bounded as the kernel bounds
// them, the configuration read only when no one else could have made or
// changed it, hard links never trusted by their owner, and the modes of the
// files the run makes.
#include "io/files/lookup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "io/files/access.h"
#include "io/files/directory_lock.h"
#include "io/files/files.h"
#include "listed.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::FailureOf;
using test::ReadFile;
using test::WriteFile;

constexpr std::uint32_t kOtherUser = 65534;  // nobody

bool IsRoot() { return geteuid() == 0; }

// The detail a failure report gives after the name: the reason text.
std::string ReasonOf(const std::optional<Failure>& failure) {
  if (!failure) return "(no failure)";
  const std::string detail = FileFailureDetail(*failure);
  const std::size_t last = detail.rfind(": ");
  return last == std::string::npos ? detail : detail.substr(last + 2);
}

std::uint32_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

class LookUpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetHost(nullptr);
    // A channel a test left open goes, whatever its close raises.
    test::FailureOf([] { CloseAllChannels(); });
    DiscardAsideFiles();
  }

  test::ScopedTempDir dir_;
};

// What the run's umask would be for the test, put back afterwards.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// ------------------------------------------------------------ opens

TEST_F(LookUpTest, OneCallOpensARegularFileAndTheLongWayTellsTheRest) {
  // Each kind of name opened for reading and for writing, on a kernel with
  // the one-call open of a regular file and on one without: the same file,
  // or the same refusal, either way; the regular file in one open call.
  WriteFile("FILE.TXT", "x\r\n");
  fs::create_symlink("FILE.TXT", "LINK.TXT");
  fs::create_symlink("/dev/null", "DEVICE.TXT");
  ASSERT_EQ(0, ::mkfifo("PIPE.TXT", 0600));
  fs::create_directory("DIR.TXT");
  struct Case {
    const char* Name;
    int Result;    // 0 when opened, else -errno
    bool OneOpen;  // with the one-call open, nothing but it is opened
  };
  // Root's own link reaches the device, which is no regular file; a plain
  // user's link to root's /dev/null is refused by the owner rule first.
  const int device = IsRoot() ? -ENXIO : -ELOOP;
  const Case cases[] = {
      {"FILE.TXT", 0, true},       {"LINK.TXT", 0, false},      {"DEVICE.TXT", device, false},
      {"PIPE.TXT", -ENXIO, false}, {"DIR.TXT", -EISDIR, false}, {"MISSING.TXT", -ENOENT, true},
  };
  for (const bool one_call : {true, false}) {
    for (const Case& c : cases) {
      for (const int access : {O_RDONLY, O_RDWR}) {
        SCOPED_TRACE(std::string(c.Name) + (one_call ? ", one call" : ", no one call") +
                     (access == O_RDONLY ? ", read" : ", write"));
        test::FaultHost host;
        test::ScopedHost installed(host);
        if (!one_call) host.SetNoOpenRegular();
        int opens = 0;
        host.SetBeforeCall([&](test::HostCall call, const std::string&) {
          if (call == test::HostCall::Open) ++opens;
        });
        FoundName found;
        found.Name = c.Name;
        found.NameMatched = true;
        OpenedFile opened;
        EXPECT_EQ(c.Result, OpenFoundFile(found, access, opened));
        if (c.Result == 0) {
          // The file itself, and what its status says of it.
          struct stat st {};
          ASSERT_EQ(0, ::stat("FILE.TXT", &st));
          EXPECT_TRUE(opened.Info.IsRegular);
          EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), opened.Info.Inode);
          EXPECT_EQ(3, ::lseek(opened.Fd, 0, SEEK_END));
          EXPECT_EQ(access == O_RDONLY ? O_RDONLY : O_RDWR,
                    ::fcntl(opened.Fd, F_GETFL) & O_ACCMODE);
          ::close(opened.Fd);
        }
        if (one_call && c.OneOpen) {
          EXPECT_EQ(1, opens);
        }
      }
    }
  }
}

// ------------------------------------------------------------ link loops

// A directory where each of D0..D6 names the next twelve times and D7 is
// the directory itself: a walk that bounds only how deep links nest takes
// 12^7 steps through it.
void PlantLinkLoop(const fs::path& in) {
  fs::create_directory(in);
  fs::create_symlink(".", in / "D7");
  for (int k = 6; k >= 0; --k) {
    std::string target;
    for (int i = 0; i < 12; ++i) target += "D" + std::to_string(k + 1) + "/";
    fs::create_symlink(target, in / ("D" + std::to_string(k)));
  }
  WriteFile(in / "X.TXT", "x\r\n");
}

TEST_F(LookUpTest, LinkLoopsEndAfterFortyLinksInEveryWalk) {
  PlantLinkLoop("U");
  fs::create_symlink("U/D0/X.TXT", "LOG.TXT");
  fs::create_symlink("U/D0/X.TXT", "LOOP.TXT");
  WriteFile("ART.TXT", "article\r\n");
  struct Case {
    const char* What;
    std::function<void()> Action;
    std::optional<int> Code;  // nothing: the walk ends without a failure
  };
  const Case cases[] = {
      {"a directory on the way read", [] { OpenChannel(1, "U/D0/X.TXT", ChannelMode::Input); }, 53},
      {"a directory on the way written", [] { OpenChannel(2, "U/D0/X.TXT", ChannelMode::Append); },
       76},
      {"a link to a file in it read", [] { OpenChannel(1, "LOG.TXT", ChannelMode::Input); }, 53},
      {"a link to a file in it written", [] { OpenChannel(2, "LOG.TXT", ChannelMode::Append); },
       70},
      {"a news file written aside in it",
       [] { OpenAsideChannel(2, "U/D0/NEWS.NWS", ChannelMode::Output); }, 76},
      {"a listing of it",
       [] {
         std::vector<DirectoryEntry> entries;
         EXPECT_EQ(SearchStatus::NoPath, test::ListAll("U/D0", entries));
       },
       std::nullopt},
      {"a listing holding a link into it",
       [] {
         std::vector<DirectoryEntry> entries;
         ASSERT_EQ(SearchStatus::Found, test::ListAll("", entries, "*.TXT"));
         std::vector<std::string> names;
         for (const DirectoryEntry& entry : entries) names.push_back(entry.Name);
         EXPECT_EQ((std::vector<std::string>{"ART.TXT"}), names);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    test::FaultHost host;
    test::ScopedHost scoped(host);
    const std::optional<Failure> failure = FailureOf(c.Action);
    EXPECT_EQ(c.Code, failure ? std::optional<int>(FailureNumber(failure->Code)) : std::nullopt)
        << c.What;
    if (c.Code) {
      EXPECT_EQ(std::strerror(ELOOP), ReasonOf(failure)) << c.What;
    }
    // Forty links of at most twelve parts each: a few thousand calls.
    EXPECT_LT(host.CallCount(), 5000) << c.What;
    SetHost(nullptr);
    CloseAllChannels();
    DiscardAsideFiles();
  }
  EXPECT_EQ("x\r\n", ReadFile("U/X.TXT"));
}

TEST_F(LookUpTest, FortyLinksInARowAreFollowedAndOneMoreIsALoop) {
  WriteFile("FILE.TXT", "end of the chain\r\n");
  // L00 -> L01 -> ... -> Lnn -> FILE.TXT: nn + 1 links.
  auto chain = [](const std::string& prefix, int links) {
    for (int i = 0; i < links; ++i) {
      const std::string next =
          i + 1 == links ? "FILE.TXT" : prefix + std::to_string(100 + i + 1) + ".TXT";
      fs::create_symlink(next, prefix + std::to_string(100 + i) + ".TXT");
    }
    return prefix + "100.TXT";
  };
  const std::string forty = chain("A", 40);
  const std::string forty_one = chain("B", 41);
  OpenChannel(1, forty, ChannelMode::Input);
  EXPECT_EQ("end of the chain", ReadLine(1));
  const std::optional<Failure> failure =
      FailureOf([&] { OpenChannel(2, forty_one, ChannelMode::Input); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(FailureCode::FileNotFound, failure->Code);
  EXPECT_EQ(std::strerror(ELOOP), ReasonOf(failure));
  // Written through, the same bound: one more is a loop, never a write.
  CloseChannels({1});
  OpenChannel(3, forty, ChannelMode::Append);
  CloseChannels({3});
  EXPECT_EQ(FailureCode::PermissionDenied,
            test::FailureCodeOf([&] { OpenChannel(3, forty_one, ChannelMode::Append); }));
}

// ------------------------------------------------------- the configuration

// One configuration file planted, opened as the one the user named.
struct ConfigurationCase {
  const char* What;
  std::function<void()> Plant;  // makes CFG.TXT, or what it names
  std::optional<int> Code;
  const char* Reason;  // the report's text after the name
  const char* Name = "CFG.TXT";
};

void CheckConfigurations(const std::vector<ConfigurationCase>& cases) {
  for (const ConfigurationCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all("case");
    fs::create_directory("case");
    fs::current_path("case");
    WriteFile("CFG.TXT", "first line\r\n");
    c.Plant();
    const std::optional<Failure> failure = FailureOf([&] { OpenChosenChannel(1, c.Name); });
    EXPECT_EQ(c.Code, failure ? std::optional<int>(FailureNumber(failure->Code)) : std::nullopt);
    if (c.Code) {
      EXPECT_EQ(c.Reason, ReasonOf(failure));
    } else {
      EXPECT_EQ("first line", ReadLine(1));
    }
    CloseAllChannels();
    fs::current_path("..");
  }
}

TEST_F(LookUpTest, ConfigurationOnlyWhenNoOneElseCouldHaveMadeOrChangedIt) {
  CheckConfigurations({
      {"the user's own, 0644", [] { fs::permissions("CFG.TXT", fs::perms(0644)); }, std::nullopt,
       ""},
      {"read-only, 0400", [] { fs::permissions("CFG.TXT", fs::perms(0400)); }, std::nullopt, ""},
      {"others may write it", [] { fs::permissions("CFG.TXT", fs::perms(0646)); }, 70,
       "Others may write it"},
      {"its group may write it", [] { fs::permissions("CFG.TXT", fs::perms(0664)); }, 70,
       "Its group may write it"},
      {"a second hard link", [] { ASSERT_EQ(0, ::link("CFG.TXT", "ALSO.TXT")); }, 70,
       "Has more than one hard link"},
      {"a named pipe",
       [] {
         fs::remove("CFG.TXT");
         ASSERT_EQ(0, ::mkfifo("CFG.TXT", 0600));
       },
       53, "Not a regular file"},
      {"a link of the user's own to the user's file",
       [] {
         fs::rename("CFG.TXT", "REAL.TXT");
         fs::create_symlink("REAL.TXT", "CFG.TXT");
       },
       std::nullopt, ""},
  });
}

// The owner rules on a file system in memory, so that they need no root: a
// run of a plain user meets both root's files and another user's, and a run
// as root meets another user's.
class LookUpInMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A channel a test left open goes, whatever its close raises.
    test::FailureOf([] { CloseAllChannels(); });
    DiscardAsideFiles();
  }

  struct Case {
    const char* What;
    std::function<void(test::MemoryHost&)> Plant;
    std::optional<int> Code;
    std::string Reason;
    std::string Name = "CFG.TXT";
  };

  // Each case in a directory of its own, with CFG.TXT the run's user's, 0644.
  void CheckConfigurations(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string directory = "/home/user/case" + std::to_string(++made_);
      host_.MakeDirectory(directory);
      host_.ChangeDirectory(directory);
      host_.WriteFile("CFG.TXT", "first line\r\n");
      c.Plant(host_);
      const std::optional<Failure> failure = FailureOf([&] { OpenChosenChannel(1, c.Name); });
      EXPECT_EQ(c.Code, failure ? std::optional<int>(FailureNumber(failure->Code)) : std::nullopt);
      if (c.Code) {
        EXPECT_EQ(c.Reason, ReasonOf(failure));
      } else {
        EXPECT_EQ("first line", ReadLine(1));
      }
      CloseAllChannels();
    }
  }

  test::MemoryHost host_;
  test::ScopedHost installed_{host_};
  int made_ = 0;
};

TEST_F(LookUpInMemoryTest, ConfigurationOfAnotherOwnerOrThroughTheirLinksIsRefused) {
  host_.MakeDirectory("/dev");
  host_.MakeDevice("/dev/null");
  host_.SetOwner("/dev", 0, 0);
  host_.SetOwner("/dev/null", 0, 0);
  CheckConfigurations({
      {"root's link to a device",
       [](test::MemoryHost& h) {
         h.Remove("CFG.TXT");
         h.MakeLink("/dev/null", "CFG.TXT");
         h.SetOwner("CFG.TXT", 0, 0);
       },
       53, "Not a regular file"},
      // The link and what it leads to have two owners, though one is root.
      {"the user's link to a device",
       [](test::MemoryHost& h) {
         h.Remove("CFG.TXT");
         h.MakeLink("/dev/null", "CFG.TXT");
       },
       70, "A link to another owner's file"},
      {"another user's file", [](test::MemoryHost& h) { h.SetOwner("CFG.TXT", kOtherUser, 0); }, 70,
       "Belongs to another user"},
      {"root's file", [](test::MemoryHost& h) { h.SetOwner("CFG.TXT", 0, 0); }, std::nullopt, ""},
      {"another user's link to a file only the user may read",
       [](test::MemoryHost& h) {
         h.Remove("CFG.TXT");
         h.WriteFile("SECRET.TXT", "first line\r\n", 0600);
         h.MakeLink("SECRET.TXT", "CFG.TXT");
         h.SetOwner("CFG.TXT", kOtherUser, kOtherUser);
       },
       70, "Reached through another user's link"},
      {"the user's link to another user's file",
       [](test::MemoryHost& h) {
         h.Remove("CFG.TXT");
         h.WriteFile("THEIRS.TXT", "first line\r\n");
         h.SetOwner("THEIRS.TXT", kOtherUser, kOtherUser);
         h.MakeLink("THEIRS.TXT", "CFG.TXT");
       },
       70, "A link to another owner's file"},
      {"a directory reached through another user's link",
       [](test::MemoryHost& h) {
         h.MakeDirectory("THEIRS");
         h.WriteFile("THEIRS/CFG.TXT", "first line\r\n");
         h.SetOwner("THEIRS", kOtherUser, kOtherUser);
         h.MakeLink("THEIRS", "VIA");
         h.SetOwner("VIA", kOtherUser, kOtherUser);
       },
       70, "Reached through another user's link", "VIA/CFG.TXT"},
      {"a file of the user's in another user's directory",
       [](test::MemoryHost& h) {
         h.MakeDirectory("THEIRS");
         h.WriteFile("THEIRS/CFG.TXT", "first line\r\n");
         h.SetOwner("THEIRS", kOtherUser, kOtherUser);
       },
       std::nullopt, "", "THEIRS/CFG.TXT"},
  });

  // A run as root: its own files and links are root's, another user's are refused.
  host_.SetEffectiveUser(0);
  CheckConfigurations({
      {"root's run, through its link to a device",
       [](test::MemoryHost& h) {
         h.Remove("CFG.TXT");
         h.MakeLink("/dev/null", "CFG.TXT");
       },
       53, "Not a regular file"},
      {"root's run, another user's file",
       [](test::MemoryHost& h) { h.SetOwner("CFG.TXT", kOtherUser, 0); }, 70,
       "Belongs to another user"},
      {"root's run, another user's link to a root-only file",
       [](test::MemoryHost& h) {
         h.Remove("CFG.TXT");
         h.WriteFile("SECRET.TXT", "first line\r\n", 0600);
         h.MakeLink("SECRET.TXT", "CFG.TXT");
         h.SetOwner("CFG.TXT", kOtherUser, 0);
       },
       70, "Reached through another user's link"},
      {"root's run, its link to another user's file",
       [](test::MemoryHost& h) {
         h.Remove("CFG.TXT");
         h.WriteFile("THEIRS.TXT", "first line\r\n");
         h.SetOwner("THEIRS.TXT", kOtherUser, 0);
         h.MakeLink("THEIRS.TXT", "CFG.TXT");
       },
       70, "A link to another owner's file"},
      // Every owner check passes but the link's: the file is root's, the
      // link and the directory it leads to another's.
      {"root's run, a directory reached through another user's link",
       [](test::MemoryHost& h) {
         h.MakeDirectory("THEIRS");
         h.WriteFile("THEIRS/CFG.TXT", "first line\r\n");
         h.SetOwner("THEIRS", kOtherUser, 0);
         h.MakeLink("THEIRS", "VIA");
         h.SetOwner("VIA", kOtherUser, 0);
       },
       70, "Reached through another user's link", "VIA/CFG.TXT"},
  });
}

TEST_F(LookUpInMemoryTest, NewsFileForOutputIsReachedByItsDirectoryAlone) {
  host_.MakeDirectory("NEWS");
  host_.WriteFile("NEWS/SPORTSG.NWS", "old\r\n");
  host_.ClearCalls();
  OpenAsideChannel(2, "NEWS\\SPORTSG.NWS", ChannelMode::Output);
  // The news file's name is never resolved as a path string, nor opened: it
  // is looked at relative to the directory's descriptor, and the file that
  // takes its place is made beside it, once, as a new file reached through
  // no link.
  for (const char* by_path : {"Open", "Stat", "ListNames", "OpenAt", "OpenRegularAt"}) {
    EXPECT_EQ(0, host_.CountCalls(by_path, "/SPORTSG.NWS")) << by_path;
  }
  const std::vector<test::MemoryCall>& calls = host_.Calls();
  std::vector<test::MemoryCall> made;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(made),
               [](const test::MemoryCall& c) { return c.Call == "OpenAt" && (c.Flags & O_CREAT); });
  ASSERT_EQ(1u, made.size());
  EXPECT_EQ(O_CREAT | O_EXCL | O_NOFOLLOW, made[0].Flags & (O_CREAT | O_EXCL | O_NOFOLLOW));
  EXPECT_TRUE(made[0].Path.starts_with("NEWS/.")) << made[0].Path;
  EXPECT_EQ(1, host_.CountCalls("ListNamesAt", "NEWS"));
  // One look-up: the directory stepped into once, the name looked at once.
  EXPECT_EQ(1, host_.LookUps("NEWS"));
  EXPECT_EQ(1, host_.CountCalls("StatAt", "NEWS/SPORTSG.NWS"));
  CloseAllChannels();
  PutAsideFilesInPlace();
  EXPECT_EQ("", host_.Contents("NEWS/SPORTSG.NWS"));
  EXPECT_EQ(std::vector<std::string>{"SPORTSG.NWS"}, host_.Names("NEWS"));
}

// The names that the directory search shows in `directory` for `pattern`.
std::vector<std::string> SearchedNames(std::string_view directory, std::string_view pattern = "") {
  std::vector<std::string> names;
  EXPECT_EQ(SearchStatus::Found,
            ListDirectoryEach(
                directory, pattern, [](std::size_t) {},
                [&](const DirectoryEntry& entry) { names.push_back(entry.Name); }));
  return names;
}

// The names of the listing kept of `directory`, in byte order: hidden and
// gone ones too, which the search would pass over.
std::vector<std::string> KeptNames(const std::string& directory) {
  FoundName found;
  EXPECT_EQ(0, LookUpDirectory(ParseFileName(directory), found));
  int rc = 0;
  const auto names = ListingOf(found, rc);
  EXPECT_NE(nullptr, names) << rc;
  std::vector<std::string> kept;
  for (std::size_t at = 0; names != nullptr && at < names->size(); at = names->find('\0', at) + 1) {
    kept.emplace_back(names->c_str() + at);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST_F(LookUpInMemoryTest, ARunListsEachDirectoryOnceWhateverItMakesAndRemoves) {
  host_.WriteFile("SPORTS.CFG", "first line\r\n");
  host_.WriteFile("CHESS.TXT", "Title\r\n");
  host_.WriteFile("cycling.txt", "Title\r\n");
  host_.MakeDirectory("NEWS");
  host_.WriteFile("NEWS/SPORTSG.NWS", "old\r\n");
  const std::size_t open_before = host_.OpenDescriptors();
  host_.ClearCalls();
  // The steps of a run that make, remove or rename names, in its order.
  ASSERT_TRUE(TakeDirectoryLock(LockWait{}));
  OpenChannel(5, "QUILPOST.LOG", ChannelMode::Append);
  OpenChosenChannel(1, "SPORTS.CFG");
  OpenFreshChannel(2, "QUILPOST.WRK");
  // What is kept is what the directory holds: the run's names folded in as it made them.
  EXPECT_EQ(host_.Names("/home/user"), KeptNames("."));
  EXPECT_EQ((std::vector<std::string>{"CHESS.TXT", "cycling.txt"}), SearchedNames("", "*.TXT"));
  CloseChannels({2});
  MakeOwnFile("QUILPOST.DAT");
  DeleteOwnFile("QUILPOST.WRK");
  int number = 10;
  for (const char* news : {"NEWS\\SPORTSG.NWS", "NEWS\\SPORTS.NWS", "NEWS\\SPORTSC.NWS"}) {
    OpenAsideChannel(number, news, ChannelMode::Output);
    PrintText(number, news);
    EndLine(number++);
  }
  CloseAllChannels();
  PutAsideFilesInPlace();
  DeleteOwnFile("QUILPOST.DAT");
  ReleaseDirectoryLock();
  // NEWS stepped into once for the three news files.
  EXPECT_EQ(1, host_.LookUps("NEWS"));

  const std::vector<std::string> left{"CHESS.TXT",    "NEWS",       "QUILPOST.LCK",
                                      "QUILPOST.LOG", "SPORTS.CFG", "cycling.txt"};
  EXPECT_EQ(left, host_.Names("/home/user"));
  EXPECT_EQ(left, KeptNames("."));
  EXPECT_EQ(left, SearchedNames(""));
  EXPECT_EQ((std::vector<std::string>{"SPORTS.NWS", "SPORTSC.NWS", "SPORTSG.NWS"}),
            KeptNames("NEWS"));
  EXPECT_EQ("NEWS\\SPORTSC.NWS\r\n", host_.Contents("NEWS/SPORTSC.NWS"));
  EXPECT_EQ(1, host_.Listings("/home/user"));
  EXPECT_EQ(1, host_.Listings("NEWS"));
  // Let go at the end of the run.
  ForgetWalkedDirectories();
  EXPECT_EQ(open_before, host_.OpenDescriptors());
}

TEST_F(LookUpInMemoryTest, ADirectoryRenamedAfterItWasReachedStaysTheOneTheRunWritesIn) {
  host_.MakeDirectory("NEWS");
  OpenAsideChannel(10, "NEWS\\SPORTSG.NWS", ChannelMode::Output);
  // Another moves NEWS away and puts a directory of that name in its place:
  // the run's news files all go where its first one went, which it checked.
  ASSERT_EQ(0, host_.RenameAt(kAtWorkingDirectory, "NEWS", kAtWorkingDirectory, "OLDNEWS"));
  host_.MakeDirectory("NEWS");
  host_.ClearCalls();
  int number = 11;
  for (const char* news : {"NEWS\\SPORTS.NWS", "NEWS\\SPORTSC.NWS"}) {
    OpenAsideChannel(number++, news, ChannelMode::Output);
  }
  CloseAllChannels();
  PutAsideFilesInPlace();
  EXPECT_EQ((std::vector<std::string>{"SPORTS.NWS", "SPORTSC.NWS", "SPORTSG.NWS"}),
            host_.Names("OLDNEWS"));
  EXPECT_EQ(std::vector<std::string>{}, host_.Names("NEWS"));
  EXPECT_EQ(0, host_.LookUps("NEWS"));
  // A run that begins now starts from the names.
  ForgetWalkedDirectories();
  OpenAsideChannel(10, "NEWS\\SPORTSG.NWS", ChannelMode::Output);
  CloseAllChannels();
  PutAsideFilesInPlace();
  EXPECT_EQ(std::vector<std::string>{"SPORTSG.NWS"}, host_.Names("NEWS"));
}

TEST_F(LookUpInMemoryTest, AKeptDirectoryServesOnlyTheRulesThatReachedItAndNoRefusalIsKept) {
  host_.MakeDirectory("THEIRS");
  host_.WriteFile("THEIRS/CFG.TXT", "first line\r\n");
  host_.SetOwner("THEIRS", kOtherUser, kOtherUser);
  host_.MakeLink("THEIRS", "VIA");
  host_.SetOwner("VIA", kOtherUser, kOtherUser);
  const DosName name = ParseFileName("VIA\\CFG.TXT");
  const auto look_up = [&](bool ownLinksOnly, LookUpRules& rules) {
    FoundName found;
    found.Rules.OwnLinksOnly = ownLinksOnly;
    const int rc = LookUpName(name, found);
    rules = found.Rules;
    return rc;
  };
  LookUpRules rules;
  // Followed where any owner's link to their own directory is (and kept),
  // refused each time where only the run's own links are.
  ASSERT_EQ(0, look_up(false, rules));
  EXPECT_EQ(kLinksPerLookUp - 1, rules.LinksLeft);
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(-ELOOP, look_up(true, rules));
    EXPECT_EQ(kAnotherUsersLink, rules.Refusal);
  }
  const long looked_up = host_.LookUps("VIA");
  ASSERT_EQ(0, look_up(false, rules));
  EXPECT_EQ(looked_up, host_.LookUps("VIA"));
  // The kept step's link still counts against the look-up's links.
  EXPECT_EQ(kLinksPerLookUp - 1, rules.LinksLeft);
  EXPECT_EQ(-ELOOP, look_up(true, rules));
}

// The host's spelling of `name` in the working directory, as its kept
// listing matches it; "" when it has none.
std::string SpellingOf(const std::string& name) {
  FoundName found;
  EXPECT_EQ(0, LookUpName(ParseFileName(name), found));
  return MatchLastPart(found) ? found.Name : "";
}

// Many names, so that they share runs of slots, changed by the run one at a
// time: each change is folded into the kept listing, every name is still
// found by its other letter case, and no name that went is.
TEST_F(LookUpInMemoryTest, NamesFoldedInOneByOneAreMatchedAsAFreshListingMatchesThem) {
  for (const bool case_pair : {false, true}) {
    SCOPED_TRACE(case_pair ? "with two names alike but for case" : "each name once");
    const std::string directory = "/home/user/case" + std::to_string(++made_);
    host_.MakeDirectory(directory);
    host_.ChangeDirectory(directory);
    std::set<std::string> names;
    for (int i = 0; i < 600; ++i) {
      const std::string name = "a" + std::to_string(1000 + i) + ".txt";
      host_.WriteFile(name, "Title\r\n");
      names.insert(name);
    }
    if (case_pair) {
      host_.WriteFile("pair.txt", "Title\r\n");
      host_.WriteFile("PAIR.txt", "Title\r\n");
    }
    ASSERT_EQ("a1000.txt", SpellingOf("A1000.TXT"));
    host_.ClearCalls();
    std::uint32_t seed = 1992;
    int made = 0;
    for (int step = 0; step < 400; ++step) {
      seed = seed * 1103515245u + 12345u;
      const std::string name = *std::next(names.begin(), (seed >> 8) % names.size());
      names.erase(name);
      if (step % 3 == 0) {
        ASSERT_EQ(0, RemoveName(kAtWorkingDirectory, name));
      } else {
        const std::string to = "b" + std::to_string(made++) + ".txt";
        ASSERT_EQ(0, RenameName(kAtWorkingDirectory, name, to));
        names.insert(to);
      }
      if (step % 50 != 0) continue;
      for (int i = 0; i < 600; ++i) {
        const std::string number = std::to_string(1000 + i);
        const std::string lower = "a" + number + ".txt";
        EXPECT_EQ(names.contains(lower) ? lower : "", SpellingOf("A" + number + ".TXT"));
      }
    }
    for (int i = 0; i < made; ++i) {
      const std::string lower = "b" + std::to_string(i) + ".txt";
      EXPECT_EQ(names.contains(lower) ? lower : "", SpellingOf("B" + std::to_string(i) + ".TXT"));
    }
    EXPECT_EQ(host_.Names(directory), KeptNames("."));
    EXPECT_EQ(0, host_.Listings(directory));
  }
}

TEST_F(LookUpInMemoryTest, ANameAnotherMakesBetweenTheRunsStepsIsListedAnew) {
  host_.WriteFile("CHESS.TXT", "Title\r\n");
  host_.ClearCalls();
  OpenChannel(5, "QUILPOST.LOG", ChannelMode::Append);
  OpenFreshChannel(2, "QUILPOST.WRK");
  CloseChannels({2});
  EXPECT_EQ(1, host_.Listings("/home/user"));
  // Made by another before a removal of the run's: the kept listing is no
  // longer the directory's, and goes rather than take the run's change.
  host_.WriteFile("HOCKEY.TXT", "Title\r\n");
  DeleteOwnFile("QUILPOST.WRK");
  EXPECT_EQ((std::vector<std::string>{"CHESS.TXT", "HOCKEY.TXT"}), SearchedNames("", "*.TXT"));
  EXPECT_EQ(2, host_.Listings("/home/user"));
  // Made by another before a look-up: the look-up lists the directory anew,
  // and the work file's name in another letter case goes before it is made.
  host_.WriteFile("quilpost.dat", "planted\r\n");
  host_.SetOwner("quilpost.dat", kOtherUser, kOtherUser);
  MakeOwnFile("QUILPOST.DAT");
  EXPECT_EQ(3, host_.Listings("/home/user"));
  EXPECT_EQ(std::nullopt, host_.Info("quilpost.dat"));
  EXPECT_EQ(host_.Names("/home/user"), KeptNames("."));
  EXPECT_EQ(3, host_.Listings("/home/user"));
  DeleteOwnFile("QUILPOST.DAT");
}

TEST_F(LookUpTest, ConfigurationOnTheRunsOwnDescriptor) {
  // A pipe, as `quillpost <(make-config)` gives.
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  const std::string text = "from a pipe\r\n";
  ASSERT_EQ(static_cast<long>(text.size()), ::write(ends[1], text.data(), text.size()));
  ::close(ends[1]);
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(prefix);
    const int again = ::dup(ends[0]);
    OpenChosenChannel(1, prefix + std::to_string(again));
    ::close(again);
    if (prefix == "/dev/fd/") {
      EXPECT_EQ("from a pipe", ReadLine(1));
    }
    CloseChannels({1});
  }
  ::close(ends[0]);

  // A regular file behind a descriptor is held to the rules of a named one.
  WriteFile("OPEN.TXT", "opened by the caller\r\n");
  fs::permissions("OPEN.TXT", fs::perms(0644));
  const int file = ::open("OPEN.TXT", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  OpenChosenChannel(1, "\\dev\\fd\\" + std::to_string(file));
  EXPECT_EQ("opened by the caller", ReadLine(1));
  CloseChannels({1});
  fs::permissions("OPEN.TXT", fs::perms(0666));
  EXPECT_EQ("Others may write it",
            ReasonOf(FailureOf([&] { OpenChosenChannel(1, "/dev/fd/" + std::to_string(file)); })));
  ::close(file);

  const int device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  const std::optional<Failure> refused =
      FailureOf([&] { OpenChosenChannel(1, "/dev/fd/" + std::to_string(device)); });
  ::close(device);
  ASSERT_TRUE(refused);
  EXPECT_EQ(FailureCode::FileNotFound, refused->Code);
  EXPECT_EQ("Not a regular file", ReasonOf(refused));
  EXPECT_EQ(FailureCode::FileNotFound,
            test::FailureCodeOf([] { OpenChosenChannel(1, "/dev/fd/987654"); }));
}

TEST_F(LookUpInMemoryTest, TrustedLookUpsTakeTheRunsOwnNameBeforeAnotherSpelling) {
  // The run's files in lower case in a sticky directory of its own that
  // anyone may write, as /tmp is; a reader's planted ones spelled as the name
  // rules spell. A plain user's run may write the others' files and
  // directories only where their modes let it; root's may write them all.
  for (const std::uint32_t user : {1000u, 0u}) {
    SCOPED_TRACE(user == 0 ? "a run as root" : "a run of a plain user");
    const bool root = user == 0;
    const std::uint32_t theirs_file = root ? 0644 : 0666;
    const std::uint32_t theirs_directory = root ? 0755 : 0777;
    test::MemoryHost h;
    test::ScopedHost installed(h);
    h.SetEffectiveUser(user);
    h.MakeDirectory("PUB", 01777);
    h.WriteFile("PUB/sports.cfg", "the sysop's\r\n");
    h.WriteFile("PUB/SPORTS.CFG", "planted\r\n");
    h.SetOwner("PUB/SPORTS.CFG", kOtherUser, kOtherUser);
    h.WriteFile("PUB/quilpost.log", "");
    h.WriteFile("PUB/QUILPOST.LOG", "", theirs_file);
    h.SetOwner("PUB/QUILPOST.LOG", kOtherUser, kOtherUser);
    h.MakeDirectory("PUB/news");
    h.MakeDirectory("PUB/NEWS", theirs_directory);
    h.SetOwner("PUB/NEWS", kOtherUser, kOtherUser);

    OpenChosenChannel(1, "PUB/SPORTS.CFG");
    EXPECT_EQ("the sysop's", ReadLine(1));
    OpenChannel(2, "PUB\\QUILPOST.LOG", ChannelMode::Append);
    PrintText(2, "line\r\n");
    OpenAsideChannel(3, "PUB\\NEWS\\SPORTS.NWS", ChannelMode::Output);
    PrintText(3, "news\r\n");
    CloseAllChannels();
    PutAsideFilesInPlace();
    EXPECT_EQ("line\r\n", h.Contents("PUB/quilpost.log"));
    EXPECT_EQ("", h.Contents("PUB/QUILPOST.LOG"));
    EXPECT_EQ("news\r\n", h.Contents("PUB/news/SPORTS.NWS"));
    EXPECT_TRUE(h.Names("PUB/NEWS").empty());

    // In a directory of another user's, that user's name comes before a third's.
    h.MakeDirectory("THEIRS", 0777);
    h.WriteFile("THEIRS/quilpost.log", "", theirs_file);
    h.WriteFile("THEIRS/QUILPOST.LOG", "", theirs_file);
    h.SetOwner("THEIRS/quilpost.log", kOtherUser, kOtherUser);
    h.SetOwner("THEIRS/QUILPOST.LOG", kOtherUser - 1, kOtherUser - 1);
    h.SetOwner("THEIRS", kOtherUser, kOtherUser);
    OpenChannel(2, "THEIRS\\QUILPOST.LOG", ChannelMode::Append);
    PrintText(2, "the directory owner's\r\n");
    CloseChannels({2});
    EXPECT_EQ("the directory owner's\r\n", h.Contents("THEIRS/quilpost.log"));
    EXPECT_EQ("", h.Contents("THEIRS/QUILPOST.LOG"));

    // Among other users' names alone the usual rules refuse the one found.
    h.Remove("PUB/sports.cfg");
    h.WriteFile("PUB/Sports.Cfg", "another's\r\n");
    h.SetOwner("PUB/Sports.Cfg", kOtherUser, kOtherUser);
    EXPECT_EQ("Belongs to another user",
              ReasonOf(FailureOf([] { OpenChosenChannel(1, "PUB/SPORTS.CFG"); })));
    test::FailureOf([] { CloseAllChannels(); });
    DiscardAsideFiles();
  }
}

// ------------------------------------------------------ files the run writes

TEST_F(LookUpTest, NoFileMadeWritableByOthersWhateverTheUmask) {
  const ScopedUmask open_umask(0);
  fs::create_directory("NEWS");
  OpenChannel(1, "QUILPOST.LOG", ChannelMode::Append);
  OpenAsideChannel(2, "NEWS\\SPORTS.NWS", ChannelMode::Output);
  const int sorted = MakeOwnFile("QUILPOST.DAT");
  OpenFreshChannel(3, "QUILPOST.WRK");
  EXPECT_GE(sorted, 0);
  CloseAllChannels();
  PutAsideFilesInPlace();
  EXPECT_EQ(0664u, ModeOf("QUILPOST.LOG"));
  EXPECT_EQ(0664u, ModeOf("NEWS/SPORTS.NWS"));
  EXPECT_EQ(0600u, ModeOf("QUILPOST.DAT"));
  EXPECT_EQ(0600u, ModeOf("QUILPOST.WRK"));
  DeleteOwnFile("QUILPOST.DAT");

  // A replaced news file keeps the bits its owner chose, less any set-id,
  // sticky or others' write bit.
  const ScopedUmask usual(022);
  for (const std::uint32_t old_mode : {04755u, 06777u, 01640u, 0600u}) {
    SCOPED_TRACE(old_mode);
    fs::permissions("NEWS/SPORTS.NWS", fs::perms(old_mode));
    OpenAsideChannel(2, "NEWS\\SPORTS.NWS", ChannelMode::Output);
    CloseAllChannels();
    PutAsideFilesInPlace();
    EXPECT_EQ(old_mode & 0775, ModeOf("NEWS/SPORTS.NWS"));
  }
}

TEST_F(LookUpTest, FilesToWriteWithASecondHardLinkAreRefused) {
  // The second name could have been made by anyone who can see the file
  // (fs.protected_hardlinks=0): its owner tells nothing.
  WriteFile("VICTIM", "someone's\r\n");
  ASSERT_EQ(0, ::link("VICTIM", "QUILPOST.LOG"));
  fs::create_directory("NEWS");
  ASSERT_EQ(0, ::link("VICTIM", "NEWS/SPORTS.NWS"));
  for (const ChannelMode mode : {ChannelMode::Append, ChannelMode::Output}) {
    const std::optional<Failure> failure = FailureOf([&] { OpenChannel(1, "QUILPOST.LOG", mode); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(FailureCode::PermissionDenied, failure->Code);
    EXPECT_EQ("Has more than one hard link", ReasonOf(failure));
  }
  const std::optional<Failure> news =
      FailureOf([] { OpenAsideChannel(2, "NEWS\\SPORTS.NWS", ChannelMode::Output); });
  ASSERT_TRUE(news);
  EXPECT_EQ(FailureCode::PermissionDenied, news->Code);
  EXPECT_EQ("Has more than one hard link", ReasonOf(news));
  EXPECT_EQ("someone's\r\n", ReadFile("VICTIM"));
  EXPECT_EQ((std::vector<fs::path>{"NEWS/SPORTS.NWS"}),
            std::vector<fs::path>(fs::directory_iterator("NEWS"), fs::directory_iterator()));
}

}  // namespace
}  // namespace qp
