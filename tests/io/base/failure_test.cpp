/*
 * Checks what a raised failure carries: its code, the label and module in force, and for file
 * failures the name and the host's reason. Most tests raise inside a lambda, get the failure back
 * from RaisedFailure or FailureOf and compare its fields. Labels and the module come from scope
 * objects on the stack, so the tests also look at what is in force once those scopes are gone. The
 * last two tests pin the texts and numbers of the codes.
 */
#include "io/base/failure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "io/channels/channels.h"
#include "io/files/files.h"
#include "io/files/names.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

using test::RaisedFailure;

// A code out of range is replaced, not cut to a byte: cut that way, -1 would become 255, which is
// a code that passes. 1 and 255 are the ends of the range and stay as they are.
TEST(RaiseFailure, CodesOutsideOneTo255BecomeFive) {
  struct Case {
    int Given;
    int Raised;
  };
  const Case cases[] = {{0, 5}, {256, 5}, {1000, 5}, {-1, 5}, {1, 1}, {99, 99}, {255, 255}};
  for (const Case& c : cases) {
    const Failure raised = RaisedFailure([&] { RaiseFailure(static_cast<FailureCode>(c.Given)); });
    EXPECT_EQ(c.Raised, FailureNumber(raised.Code)) << c.Given;
  }
}

// A routine of the program with labels of its own, as the run calls them.
void Inner(bool fail) {
  LabelScope scope(7000);
  // From here on 7030 is the label in force, so a failure below reports it and not the 7000 the
  // scope began with.
  scope.Set(7030);
  if (fail) RaiseFailure(FailureCode::FileNotFound);
}

TEST(LabelScope, InnermostRoutineGivesTheLabel) {
  LabelScope outer(300);
  EXPECT_EQ(300, RaisedFailure([] { RaiseFailure(FailureCode::NoArticleFile); }).Line);

  const Failure inner = RaisedFailure([] { Inner(true); });
  EXPECT_EQ(FailureCode::FileNotFound, inner.Code);
  // The scope that held 7030 is gone by now; the failure took its label along when it was raised.
  EXPECT_EQ(7030, inner.Line);
  EXPECT_EQ(kProgramModule, inner.Module);

  // Once the inner routine has returned, or was abandoned by its failure,
  // the caller's label applies again.
  EXPECT_EQ(300, CurrentLabel());
  // The failure above ended Inner's scope by unwinding; this call ends it by a plain return.
  Inner(false);
  EXPECT_EQ(300, CurrentLabel());
  outer.Set(14465);
  EXPECT_EQ(14465, RaisedFailure([] { RaiseFailure(FailureCode::DiskFull); }).Line);
}

// Two levels deep, each scope has to remember its own predecessor: 8200 gives way to 8000 and then
// to 100. One shared saved label would not do.
TEST(LabelScope, NestedScopesRestoreInOrder) {
  LabelScope first(100);
  {
    LabelScope second(8000);
    {
      LabelScope third(8200);
      EXPECT_EQ(8200, CurrentLabel());
    }
    EXPECT_EQ(8000, CurrentLabel());
  }
  EXPECT_EQ(100, CurrentLabel());
}

TEST(WindowModuleScope, KeepsCallersLabelAndNamesTheWindowModule) {
  // The window scope changes the module only, so a failure inside it still carries 200, the label
  // set out here.
  LabelScope run(200);
  {
    WindowModuleScope window;
    EXPECT_EQ(kWindowModule, CurrentModule());
    const Failure failure = RaisedFailure([] { RaiseFailure(FailureCode::OutOfMemory); });
    EXPECT_EQ(200, failure.Line);
    EXPECT_EQ(kWindowModule, failure.Module);
  }
  EXPECT_EQ(kProgramModule, CurrentModule());
  EXPECT_EQ(kProgramModule, RaisedFailure([] { RaiseFailure(FailureCode::OutOfMemory); }).Module);
  EXPECT_EQ(8u, kWindowModule.size());
  EXPECT_EQ("QUILPOST", kProgramModule);
}

TEST(MemoryFailure, RaisedAtTheLabelWhereTheMemoryRanOut) {
  // Installs a new-handler for the whole process. The test then calls that handler itself, so no
  // memory has to run out.
  RaiseMemoryFailuresWhereTheyArise();
  // What operator new calls when it finds no memory.
  const std::new_handler out_of_memory = std::get_new_handler();
  ASSERT_NE(nullptr, out_of_memory);

  LabelScope run(300);
  std::optional<Failure> failure = test::FailureOf([&] {
    LabelScope scope(5000);
    scope.Set(5010);
    out_of_memory();
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(FailureCode::OutOfStringSpace, failure->Code);
  // The handler raises on the spot, before any unwinding, so the label is 5010; once the scope has
  // ended, 300 is in force again.
  EXPECT_EQ(5010, failure->Line);
  EXPECT_EQ(kProgramModule, failure->Module);
  EXPECT_EQ(300, CurrentLabel());

  // Inside the window library: its row texts, out of memory, at the caller's label.
  failure = test::FailureOf([&] {
    // The module in force also picks the code: the same handler raises OutOfStringSpace (14) in
    // the program and OutOfMemory (7) in here.
    WindowModuleScope window;
    out_of_memory();
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(FailureCode::OutOfMemory, failure->Code);
  EXPECT_EQ(300, failure->Line);
  EXPECT_EQ(kWindowModule, failure->Module);
  EXPECT_EQ(kProgramModule, CurrentModule());

  // Still what operator new promises to throw, for code that asks for memory
  // it can do without.
  bool caught_as_bad_alloc = false;
  try {
    out_of_memory();
  } catch (const std::bad_alloc&) {
    caught_as_bad_alloc = true;
  }
  EXPECT_TRUE(caught_as_bad_alloc);
  // Without a handler a failed operator new throws a plain std::bad_alloc again, so later tests do
  // not inherit this one's handler.
  std::set_new_handler(nullptr);
}

TEST(WithLengthFailure, ALengthBeyondATextIsFourteenAtTheLabelInForce) {
  LabelScope scope(7000);
  EXPECT_EQ(3, WithLengthFailure([] { return 3; }));
  const Failure failure = RaisedFailure([] {
    WithLengthFailure([] {
      LabelScope inner(7030);
      std::string text;
      // One more than max_size makes resize throw std::length_error before it asks for memory.
      // WithLengthFailure turns that into a failure outside the lambda, when the inner scope has
      // ended, hence 7000 below and not 7030.
      text.resize(text.max_size() + 1);
    });
  });
  EXPECT_EQ(FailureCode::OutOfStringSpace, failure.Code);
  EXPECT_EQ(7000, failure.Line);
  // Any other failure passes as it is.
  EXPECT_EQ(FailureCode::DiskFull, RaisedFailure([] {
                                     WithLengthFailure([] { RaiseFailure(FailureCode::DiskFull); });
                                   }).Code);
}

TEST(RaiseFileFailure, CarriesTheNameAndTheHostsReason) {
  LabelScope scope(1000);
  const Failure failure = test::RaisedFailure(
      [] { RaiseFileFailure(FailureCode::PathNotFound, "NEWS\\SPORTSG.NWS", ENOENT); });
  EXPECT_EQ(FailureCode::PathNotFound, failure.Code);
  EXPECT_EQ(1000, failure.Line);
  EXPECT_EQ(": NEWS\\SPORTSG.NWS: No such file or directory", FileFailureDetail(failure));
  EXPECT_EQ(FailureCode::IllegalFunctionCall,
            test::RaisedFailure([] { RaiseFileFailure(FailureCode::None, "A", EIO); }).Code);
}

TEST(FileFailureDetail, NameWithoutPaddingAndReasonWhereThereIsOne) {
  struct Case {
    Failure Given;
    const char* Detail;
  };
  // Blanks that pad the name are dropped, an errno of 0 leaves the reason out, and no name gives
  // no detail at all. In the last row ESC, BEL and DEL become one '?' each.
  const Case cases[] = {
      {{FailureCode::FileNotFound, 5000, kProgramModule, "ART2.TXT    ", ENOENT},
       ": ART2.TXT: No such file or directory"},
      {{FailureCode::FileAlreadyOpen, 5000, kProgramModule, "ART2.TXT", 0}, ": ART2.TXT"},
      {{FailureCode::InputPastEndOfFile, 200, kProgramModule}, ""},
      // A name made by another user reaches the sysop's terminal or mail
      // without its control bytes.
      {{FailureCode::BadFileName, 200, kProgramModule, "A\x1b]0;x\x07\x7f.TXT", 0},
       ": A?]0;x??.TXT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Detail, FileFailureDetail(c.Given)) << FailureNumber(c.Given.Code);
  // A refused name is named in its failure.
  const std::optional<Failure> refused = test::FailureOf([] { ParseFileName("A<B.CFG"); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(": A<B.CFG", FileFailureDetail(*refused));
}

// The file operations that turn a host error into a code raise it with the
// name they were given and that error.
TEST(RaiseFileFailure, RaisedByTheFileOperations) {
  test::ScopedTempDir dir;
  test::FaultHost host;
  test::ScopedHost scoped(host);
  test::WriteFile("FULL.TXT", "");
  // A plain open of a pipe for writing waits for a reader, and none comes here, so the pipe row
  // also needs OpenChannel to return.
  ASSERT_EQ(0, mkfifo("PIPE.TXT", 0600));
  struct Case {
    const char* Label;
    std::function<void()> Action;
    int Code;
    const char* Detail;
  };
  const Case cases[] = {
      {"input of a missing file", [] { OpenChannel(1, "Missing.Cfg", ChannelMode::Input); }, 53,
       ": Missing.Cfg: No such file or directory"},
      {"output into a missing directory",
       [] { OpenChannel(2, "NEWS\\SPORTSG.NWS", ChannelMode::Output); }, 76,
       ": NEWS\\SPORTSG.NWS: No such file or directory"},
      {"append to a directory", [] { OpenChannel(5, ".", ChannelMode::Append); }, 75,
       ": .: Is a directory"},
      {"a full disk at the close",
       [&host] {
         OpenChannel(2, "full.txt", ChannelMode::Output);
         PrintText(2, "news");
         // Armed after PrintText, so the write that fails is the one made at the close. The fault
         // names the file as it lies on disk, FULL.TXT, the failure as the caller did, full.txt.
         host.AddFault({test::HostCall::Write, ENOSPC, "FULL.TXT", 0, 1});
         CloseChannels({2});
       },
       61, ": full.txt: No space left on device"},
      {"output to a pipe without a reader", [] { OpenChannel(2, "Pipe.Txt", ChannelMode::Output); },
       75, ": Pipe.Txt: Not a regular file"},
      {"append to a device", [] { OpenChannel(5, "/dev/null", ChannelMode::Append); }, 75,
       ": /dev/null: Not a regular file"},
  };
  for (const Case& c : cases) {
    const Failure failure = test::RaisedFailure(c.Action);
    EXPECT_EQ(c.Code, FailureNumber(failure.Code)) << c.Label;
    EXPECT_EQ(c.Detail, FileFailureDetail(failure)) << c.Label;
    // Three rows use channel 2, so each row must leave it closed for the next.
    CloseAllChannels();
  }
}

TEST(FailureText, TextsOfTheCodes) {
  struct Case {
    int Code;
    const char* Text;
  };
  // 0, 99 and 255 have no text of their own and share one, although 99 has a name, NoArticleFile.
  const Case cases[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {11, "Division by zero"},
      {14, "Out of string space"},
      {19, "No RESUME"},
      {20, "RESUME without error"},
      {25, "Device fault"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {73, "Advanced feature unavailable"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {99, "Unprintable error"},
      {0, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Text, FailureText(static_cast<FailureCode>(c.Code))) << c.Code;
  }
}

// The names stand for the numbers that the log and stderr print.
TEST(FailureCode, NamesKeepTheirNumbers) {
  struct Case {
    FailureCode Named;
    int Number;
  };
  // Read with the table above, a row can tie name, number and text together: DiskFull is 61, "Disk
  // full". 9 has a name here but no row there.
  const Case cases[] = {
      {FailureCode::IllegalFunctionCall, 5},  {FailureCode::Overflow, 6},
      {FailureCode::OutOfMemory, 7},          {FailureCode::SubscriptOutOfRange, 9},
      {FailureCode::DivisionByZero, 11},      {FailureCode::OutOfStringSpace, 14},
      {FailureCode::BadFileNameOrNumber, 52}, {FailureCode::FileNotFound, 53},
      {FailureCode::BadFileMode, 54},         {FailureCode::FileAlreadyOpen, 55},
      {FailureCode::DeviceIOError, 57},       {FailureCode::DiskFull, 61},
      {FailureCode::InputPastEndOfFile, 62},  {FailureCode::BadFileName, 64},
      {FailureCode::TooManyFiles, 67},        {FailureCode::DeviceUnavailable, 68},
      {FailureCode::PermissionDenied, 70},    {FailureCode::PathFileAccessError, 75},
      {FailureCode::PathNotFound, 76},        {FailureCode::NoArticleFile, 99},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Number, FailureNumber(c.Named)) << FailureText(c.Named);
}

}  // namespace
}  // namespace qp
