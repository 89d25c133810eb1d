// The access rules by what a file is for, in memory as a plain user: each
// refusal names the file and the rule that refused it, never the nearest errno.
#include "io/files/access.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/memory_host.h"

namespace qp {
namespace {

// Serves as both ids given to SetOwner, and must differ from the user the memory host runs as.
constexpr std::uint32_t kOtherUser = 2000;

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.MakeDirectory("NEWS"); }
  void TearDown() override {
    // Closing may itself raise a failure; it is caught here so that the aside files are still
    // discarded.
    test::FailureOf([] { CloseAllChannels(); });
    DiscardAsideFiles();
  }

  test::MemoryHost host_;
  // Declared after host_, so it is destroyed first and the host is no longer installed when it
  // goes.
  test::ScopedHost installed_{host_};
};

TEST_F(AccessTest, EveryRefusalNamesTheFileAndTheRule) {
  struct Case {
    const char* What;
    std::function<void(test::MemoryHost&)> Plant;
    // Holds the whole action, which may be more than one open; the failure it ends with is the one
    // compared.
    std::function<void()> Open;
    FailureCode Code;
    std::string Detail;  // what the report says after the code
  };
  const auto write_log = [] { OpenChannel(1, "QUILPOST.LOG", ChannelMode::Append); };
  // The program names the file with a backslash while the cases plant it with a slash. Both mean
  // the same file, and the report keeps the program's spelling.
  const auto write_news = [] { OpenAsideChannel(2, "NEWS\\SPORTS.NWS", ChannelMode::Output); };
  const Case cases[] = {
      {"a read-only log", [](test::MemoryHost& h) { h.WriteFile("QUILPOST.LOG", "", 0444); },
       write_log, FailureCode::PathFileAccessError, ": QUILPOST.LOG: Marked read-only"},
      {"a read-only news file",
       [](test::MemoryHost& h) { h.WriteFile("NEWS/SPORTS.NWS", "", 0444); }, write_news,
       FailureCode::PathFileAccessError, ": NEWS\\SPORTS.NWS: Marked read-only"},
      {"a log linked to another owner's file",
       [](test::MemoryHost& h) {
         h.WriteFile("/tmp/THEIRS", "");
         h.SetOwner("/tmp/THEIRS", kOtherUser, kOtherUser);
         h.MakeLink("/tmp/THEIRS", "QUILPOST.LOG");
       },
       write_log, FailureCode::PermissionDenied, ": QUILPOST.LOG: A link to another owner's file"},
      {"a news file linked to another owner's file",
       [](test::MemoryHost& h) {
         h.WriteFile("/tmp/THEIRS", "");
         h.SetOwner("/tmp/THEIRS", kOtherUser, kOtherUser);
         h.MakeLink("/tmp/THEIRS", "NEWS/SPORTS.NWS");
       },
       write_news, FailureCode::PermissionDenied,
       ": NEWS\\SPORTS.NWS: A link to another owner's file"},
      {"another user's log the run may write",
       [](test::MemoryHost& h) {
         // Mode 0666 lets the run write the file, so ownership is the sole ground for refusal.
         // With 0644 in the next case the host refuses first, and both the code and the text
         // differ.
         h.WriteFile("QUILPOST.LOG", "", 0666);
         h.SetOwner("QUILPOST.LOG", kOtherUser, kOtherUser);
       },
       write_log, FailureCode::PermissionDenied, ": QUILPOST.LOG: Belongs to another user"},
      // Where the kernel itself refuses, its reason is the one.
      {"another user's log the run may not write",
       [](test::MemoryHost& h) {
         h.WriteFile("QUILPOST.LOG", "", 0644);
         h.SetOwner("QUILPOST.LOG", kOtherUser, kOtherUser);
       },
       write_log, FailureCode::PathFileAccessError, ": QUILPOST.LOG: Permission denied"},
      {"a news file with a second name",
       [](test::MemoryHost& h) {
         h.WriteFile("NEWS/SPORTS.NWS", "");
         // The second name lies outside NEWS, so the rule must go by the file's link count and not
         // by what the directory lists.
         h.MakeHardLink("NEWS/SPORTS.NWS", "ELSEWHERE");
       },
       write_news, FailureCode::PermissionDenied,
       ": NEWS\\SPORTS.NWS: Has more than one hard link"},
      {"a pipe for a log", [](test::MemoryHost& h) { h.MakeFifo("QUILPOST.LOG"); }, write_log,
       FailureCode::PathFileAccessError, ": QUILPOST.LOG: Not a regular file"},
      {"a missing output directory", [](test::MemoryHost&) {},
       [] { OpenAsideChannel(2, "NOWHERE\\SPORTS.NWS", ChannelMode::Output); },
       FailureCode::PathNotFound, ": NOWHERE\\SPORTS.NWS: No such file or directory"},
      {"a channel number in use", [](test::MemoryHost& h) { h.WriteFile("A.TXT", ""); },
       [] {
         // This open succeeds and occupies channel 3. B.TXT does not exist, yet the second open
         // reports the channel and not a missing file, so the number is checked first.
         OpenChannel(3, "A.TXT", ChannelMode::Input);
         OpenChannel(3, "B.TXT", ChannelMode::Input);
       },
       FailureCode::FileAlreadyOpen, ": B.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case gets a host of its own, so nothing planted by one is seen by the next. NEWS has to
    // be made again because the fixture's directory belongs to the other host.
    test::MemoryHost host;
    test::ScopedHost installed(host);
    host.MakeDirectory("NEWS");
    c.Plant(host);
    const std::optional<Failure> failure = test::FailureOf(c.Open);
    ASSERT_TRUE(failure);
    EXPECT_EQ(c.Code, failure->Code);
    EXPECT_EQ(c.Detail, FileFailureDetail(*failure));
    // Done while this case's host is still installed, since the channels and aside files were
    // opened through it.
    test::FailureOf([] { CloseAllChannels(); });
    DiscardAsideFiles();
  }
}

TEST_F(AccessTest, ANewsFileSwappedBeforeItIsPutInPlaceIsNamedAsReplaced) {
  OpenAsideChannel(2, "NEWS\\SPORTS.NWS", ChannelMode::Output);
  // Closing leaves the text under its aside name; the real name appears only with
  // PutAsideFilesInPlace, which gives this test its chance to swap the file.
  CloseChannels({2});
  // Another file under the name written aside, by whoever may write the directory.
  std::string aside;
  // The aside name is not known beforehand, so it is found by its prefix in the directory.
  for (const std::string& name : host_.Names("NEWS")) {
    if (name.starts_with(".quillpost-")) aside = "NEWS/" + name;
  }
  ASSERT_FALSE(aside.empty());
  // Removing before writing makes a new file under the old name, where writing alone could keep
  // the same file with other contents.
  host_.Remove(aside);
  host_.WriteFile(aside, "planted\r\n");
  const std::optional<Failure> failure = test::FailureOf([] { PutAsideFilesInPlace(); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(FailureCode::PermissionDenied, failure->Code);
  EXPECT_EQ(": NEWS\\SPORTS.NWS: Replaced by another file meanwhile", FileFailureDetail(*failure));
  // A refused file must not show up under the real name either.
  EXPECT_FALSE(host_.Info("NEWS/SPORTS.NWS"));
}

TEST_F(AccessTest, AFileOpenOnAChannelIsNamedAsThatBeforeAnyOtherRule) {
  host_.WriteFile("NEWS/SPORTS.NWS", "old\r\n");
  host_.MakeHardLink("NEWS/SPORTS.NWS", "SECOND.NWS");
  // The channel holds the file under its other name, so the match has to be made by the file's
  // identity. The second hard link alone would have an aside open refused with PermissionDenied,
  // as in the table above, but FileAlreadyOpen has to win.
  OpenChannel(1, "SECOND.NWS", ChannelMode::Input);
  for (const ChannelMode mode : {ChannelMode::Output, ChannelMode::Append}) {
    const std::optional<Failure> failure =
        test::FailureOf([mode] { OpenChannel(2, "NEWS\\SPORTS.NWS", mode); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(FailureCode::FileAlreadyOpen, failure->Code);
  }
  EXPECT_EQ(FailureCode::FileAlreadyOpen, test::FailureCodeOf([] {
              OpenAsideChannel(2, "NEWS\\SPORTS.NWS", ChannelMode::Output);
            }));
  // An Output open normally empties the file, so the old text shows that the refusal came before
  // any truncation.
  EXPECT_EQ("old\r\n", host_.Contents("NEWS/SPORTS.NWS"));
}

}  // namespace
}  // namespace qp
