#include "io/failure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <new>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace qp {
namespace {

// The failure that `action` raises; the test fails when it returns.
template <typename Action>
Failure CaughtFailure(Action action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure raised";
  return Failure{};
}

TEST(RaiseFailure, CodesOutsideOneTo255BecomeFive) {
  struct Case {
    int Given;
    int Raised;
  };
  const Case cases[] = {{0, 5}, {256, 5}, {1000, 5}, {-1, 5}, {1, 1}, {99, 99}, {255, 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Raised, CaughtFailure([&] { RaiseFailure(c.Given); }).Code) << c.Given;
  }
}

// A routine of the program with labels of its own, as the run calls them.
void Inner(bool fail) {
  LabelScope scope(7000);
  scope.Set(7030);
  if (fail) RaiseFailure(53);
}

TEST(LabelScope, InnermostRoutineGivesTheLabel) {
  LabelScope outer(300);
  EXPECT_EQ(300, CaughtFailure([] { RaiseFailure(99); }).Line);

  const Failure inner = CaughtFailure([] { Inner(true); });
  EXPECT_EQ(53, inner.Code);
  EXPECT_EQ(7030, inner.Line);
  EXPECT_EQ(ProgramModule, inner.Module);

  // Once the inner routine has returned, or was abandoned by its failure,
  // the caller's label applies again.
  EXPECT_EQ(300, CurrentLabel());
  Inner(false);
  EXPECT_EQ(300, CurrentLabel());
  outer.Set(14465);
  EXPECT_EQ(14465, CaughtFailure([] { RaiseFailure(61); }).Line);
}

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
  LabelScope run(200);
  {
    WindowModuleScope window;
    EXPECT_EQ(WindowModule, CurrentModule());
    const Failure failure = CaughtFailure([] { RaiseFailure(7); });
    EXPECT_EQ(200, failure.Line);
    EXPECT_EQ(WindowModule, failure.Module);
  }
  EXPECT_EQ(ProgramModule, CurrentModule());
  EXPECT_EQ(ProgramModule, CaughtFailure([] { RaiseFailure(7); }).Module);
  EXPECT_EQ(8u, WindowModule.size());
  EXPECT_EQ("QUILPOST", ProgramModule);
}

// A routine whose statement at 5010 runs out of memory.
void AllocatesTooMuch() {
  LabelScope scope(5000);
  scope.Set(5010);
  throw std::bad_alloc();
}

// The failure that a memory exception caught around `action` stands for.
template <typename Action>
Failure MemoryFailureOf(Action action) {
  try {
    action();
  } catch (const std::bad_alloc&) {
    return MemoryFailure();
  }
  ADD_FAILURE() << "no memory exception";
  return Failure{};
}

TEST(MemoryFailure, PlacedWhereTheMemoryRanOut) {
  LabelScope run(300);
  // The abandoned routine's label, although its scope has put 300 back by
  // the time the exception is caught.
  Failure failure = MemoryFailureOf([] { AllocatesTooMuch(); });
  EXPECT_EQ(14, failure.Code);
  EXPECT_EQ(5010, failure.Line);
  EXPECT_EQ(ProgramModule, failure.Module);
  EXPECT_EQ(300, CurrentLabel());

  // Inside the window library: its row texts, out of memory, at the caller's label.
  run.Set(100);
  failure = MemoryFailureOf([] {
    WindowModuleScope window;
    throw std::bad_alloc();
  });
  EXPECT_EQ(7, failure.Code);
  EXPECT_EQ(100, failure.Line);
  EXPECT_EQ(WindowModule, failure.Module);
  EXPECT_EQ(ProgramModule, CurrentModule());

  // A place noted for an earlier failure does not stick to a later statement.
  EXPECT_EQ(53, CaughtFailure([] { Inner(true); }).Code);
  run.Set(14465);
  failure = MemoryFailureOf([] { throw std::bad_alloc(); });
  EXPECT_EQ(14, failure.Code);
  EXPECT_EQ(14465, failure.Line);
}

TEST(RealArithmetic, OverflowAndDivisionByZero) {
  EXPECT_EQ(2.0, DivideReal(6.0, 3.0));
  EXPECT_EQ(11, CaughtFailure([] { DivideReal(1.0, 0.0); }).Code);
  EXPECT_EQ(11, CaughtFailure([] { DivideReal(0.0, 0.0); }).Code);

  EXPECT_EQ(1.5f, StoreReal(1.5));
  EXPECT_EQ(std::numeric_limits<float>::max(),
            StoreReal(static_cast<double>(std::numeric_limits<float>::max())));
  const double too_large[] = {1e39, -1e39, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  for (double value : too_large) {
    EXPECT_EQ(6, CaughtFailure([&] { StoreReal(value); }).Code) << value;
  }
  // Underflow is no failure: the value just becomes zero.
  EXPECT_EQ(0.0f, StoreReal(1e-60));
}

TEST(FailureText, TextsOfTheCodes) {
  struct Case {
    int Code;
    const char* Text;
  };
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
  for (const Case& c : cases) EXPECT_EQ(c.Text, FailureText(c.Code)) << c.Code;
}

// The report line with its code address cut out, and that address.
void SplitReport(const std::string& report, std::string& text, std::string& address) {
  static const std::regex with_address("([\\s\\S]* at address )([0-9A-F]{4}:[0-9A-F]{4})\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(report, match, with_address)) << report;
  text = match[1].str() + "\r\n";
  address = match[2].str();
}

TEST(UnhandledFailureText, BytesOfTheReportLine) {
  struct Case {
    Failure Given;
    const char* Expected;  // without the code address
  };
  const Case cases[] = {
      {{61, 6472, ProgramModule}, "\r\nDisk full in line 6472 of module QUILPOST at address \r\n"},
      {{99, 7000, ProgramModule},
       "\r\nUnprintable error in line 7000 of module QUILPOST at address \r\n"},
      {{53, 0, ProgramModule}, "\r\nFile not found in line 0 of module QUILPOST at address \r\n"},
      // Inside the window library the label is 0, whatever the caller's was.
      {{7, 300, WindowModule}, "\r\nOut of memory in line 0 of module QPWINDOW at address \r\n"},
      {{6, 65535, ProgramModule}, "\r\nOverflow in line 65535 of module QUILPOST at address \r\n"},
  };
  for (const Case& c : cases) {
    std::string text, address;
    SplitReport(UnhandledFailureText(c.Given), text, address);
    EXPECT_EQ(c.Expected, text) << c.Given.Code;
  }
}

TEST(ReportUnhandledFailure, WritesReportAndEndsWithStatusZero) {
  test::ScopedTempDir dir;
  const std::string out_path = (dir.path() / "out.txt").string();
  // Output to a file is redirected output: no "Hit any key" lines.
  EXPECT_EXIT(
      {
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
        ReportUnhandledFailure(Failure{61, 6472, ProgramModule});
      },
      ::testing::ExitedWithCode(0), "");
  std::string text, address;
  SplitReport(test::ReadFile(out_path), text, address);
  EXPECT_EQ("\r\nDisk full in line 6472 of module QUILPOST at address \r\n", text);
}

}  // namespace
}  // namespace qp
