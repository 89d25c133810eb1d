// The whole run under every host fault it can meet: for each host call of a
// two-article run and each error, a run in a child process fails that call.
// The calls are dealt out to slices, each a test of its own, so that ctest -j
// runs them side by side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run/run.h"
#include "screen/console.h"
#include "screen/terminal_posix.h"
#include "support/fault_host.h"
#include "support/run_clock.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

// What the news files held before the run; a failed run leaves them so.
constexpr std::string_view kEarlierNews = "earlier bulletin\r\n";
constexpr const char* kNewsNames[] = {"NEWS/SPORTSG.NWS", "NEWS/SPORTS.NWS", "NEWS/SPORTSC.NWS"};

void PlantConference(const fs::path& dir) {
  fs::create_directories(dir / "NEWS");
  test::WriteFile(dir / "SPORTS.CFG",
                  "Weekly Sports News\r\nSPORTS\r\nNEWS\\\r\n*.TXT\r\n----\r\n====\r\n"
                  "0;36m\r\n1;37;44m\r\n0;37m\r\n");
  test::WriteFile(dir / "CHESS.TXT", "Chess title\r\nFirst line.\r\nSecond line.\r\n");
  test::WriteFile(dir / "HOCKEY.TXT", "Hockey title\r\nOnly line.\r\n");
  for (const char* name : kNewsNames) test::WriteFile(dir / name, kEarlierNews);
}

// The bytes of `path`, or nothing when there is no such file.
std::string ContentsOrEmpty(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under `root` with its bytes, for before-and-after comparisons.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = ContentsOrEmpty(entry.path());
    }
  }
  return files;
}

struct Outcome {
  int Status = -1;     // exit status, or -1 when the child did not exit
  long HostCalls = 0;  // calls the fake host saw
  std::string Said;    // standard error
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (long n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// What a test does before a host call of the run: kind, path.
using CallHook = void (*)(test::HostCall, const std::string&);

// Runs the program in `dir` in a child process with `fault` planned, the
// screen in memory and every key wait answered; `hook` runs before each
// host call, with the signal handlers of the program in place.
Outcome RunWithFault(const fs::path& dir, const std::optional<test::HostFault>& fault,
                     CallHook hook = nullptr) {
  int pipe_fds[2];
  int error_fds[2];
  if (pipe(pipe_fds) != 0 || pipe(error_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    close(error_fds[0]);
    dup2(error_fds[1], STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(90);
    static test::FaultHost host;
    static int report_fd = pipe_fds[1];
    test::SetRunDay(host);
    host.SetExecutablePath(QUILLPOST_BINARY_DIR "/bin/quillpost");
    if (fault) host.AddFault(*fault);
    if (hook != nullptr) {
      // The handlers only: with no terminal on standard output, none is taken.
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(91);
      TerminalStart();
      host.SetBeforeCall(hook);
    }
    SetHost(&host);
    std::atexit([] {
      const long calls = host.CallCount();
      (void)!write(report_fd, &calls, sizeof calls);
    });
    SetKeySource([] { return std::string("\r"); });
    RunState state;
    state.Arguments = {"SPORTS.CFG"};
    RunQuillpost(state);
  }
  close(pipe_fds[1]);
  close(error_fds[1]);
  Outcome outcome;
  outcome.Said = ReadAll(error_fds[0]);
  close(error_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.Status = WEXITSTATUS(status);
  if (read(pipe_fds[0], &outcome.HostCalls, sizeof outcome.HostCalls) != sizeof outcome.HostCalls) {
    outcome.HostCalls = -1;
  }
  close(pipe_fds[0]);
  return outcome;
}

// A log of whole lines only, each a date and one of the run's messages.
void ExpectWholeLogLines(const std::string& log, const std::string& context) {
  static const std::regex line("07-04-1992 {2,3}- [^\r\n]*\r\n");
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(std::string::npos, end) << context << ": a line cut short in " << log;
    EXPECT_TRUE(std::regex_match(log.substr(at, end + 2 - at), line))
        << context << ": " << log.substr(at, end + 2 - at);
    at = end + 2;
  }
}

// Slice k fails the calls k + 1, k + 1 + kSlices, ... of the clean run.
constexpr int kSlices = 8;

class FaultSweep : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // The SORT filter of the build tree, as an installed run finds its own.
    setenv("PATH", (std::string(QUILLPOST_FILTER_DIR ":") + std::getenv("PATH")).c_str(), 1);
    clean_ = root_.path() / "clean";
    PlantConference(clean_);
    const Outcome outcome = RunWithFault(clean_, std::nullopt);
    ASSERT_EQ(0, outcome.Status);
    calls_ = outcome.HostCalls;
    ASSERT_GT(calls_, 20);
    for (const char* name : kNewsNames) whole_news_[name] = test::ReadFile(clean_ / name);
    // A listing passes over an article whose status the host refuses: the
    // news of the conference without it are whole news too.
    for (const char* article : {"CHESS.TXT", "HOCKEY.TXT"}) {
      const fs::path dir = root_.path() / (std::string("without-") + article);
      PlantConference(dir);
      fs::remove(dir / article);
      ASSERT_EQ(0, RunWithFault(dir, std::nullopt).Status) << article;
      std::map<std::string, std::string>& news = passed_over_news_.emplace_back();
      for (const char* name : kNewsNames) news[name] = test::ReadFile(dir / name);
    }
  }

  // True when `dir` holds the whole news of a run that passed over one article.
  bool HoldsNewsWithOneArticlePassedOver(const fs::path& dir) {
    for (const auto& news : passed_over_news_) {
      bool all = true;
      for (const char* name : kNewsNames) all = all && ContentsOrEmpty(dir / name) == news.at(name);
      if (all) return true;
    }
    return false;
  }

  test::ScopedTempDir root_;
  fs::path clean_;
  long calls_ = 0;
  std::map<std::string, std::string> whole_news_;
  std::vector<std::map<std::string, std::string>> passed_over_news_;
};

TEST_P(FaultSweep, EveryFailedCallEndsTheRunCleanly) {
  struct Error {
    const char* Name;
    test::HostFault Fault;  // Skip is set per call
  };
  const Error errors[] = {
      {"EIO", {test::HostCall::Any, EIO, "", 0, 1, 0}},
      {"ENOSPC", {test::HostCall::Any, ENOSPC, "", 0, 1, 0}},
      {"EACCES", {test::HostCall::Any, EACCES, "", 0, 1, 0}},
      {"EMFILE", {test::HostCall::Any, EMFILE, "", 0, 1, 0}},
      {"EROFS", {test::HostCall::Any, EROFS, "", 0, 1, 0}},
      // A write that takes only one byte: the rest must follow.
      {"short write", {test::HostCall::Write, 0, "", 0, 1, 1}},
  };
  // The lock file stays, as every run leaves it.
  const std::set<std::string> allowed_left = {
      "SPORTS.CFG",   "CHESS.TXT",    "HOCKEY.TXT",  "QUILPOST.LOG", "QUILPOST.LCK",
      "QUILPOST.WRK", "QUILPOST.DAT", kNewsNames[0], kNewsNames[1],  kNewsNames[2]};
  // What lies beside the runs' own directories: nothing may come or change there.
  auto beside = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_.path())) {
      if (!entry.path().filename().string().starts_with("run")) names.insert(entry.path().string());
    }
    return names;
  };
  const std::set<std::string> beside_before = beside();
  int run = 0;
  for (const Error& error : errors) {
    for (long n = GetParam(); n < calls_; n += kSlices) {
      const fs::path dir = root_.path() / ("run" + std::to_string(run++));
      PlantConference(dir);
      const auto outside = Snapshot(root_.path() / "clean");
      test::HostFault fault = error.Fault;
      fault.Skip = static_cast<int>(n);
      const Outcome outcome = RunWithFault(dir, fault);
      const std::string context = std::string(error.Name) + " at call " + std::to_string(n + 1);

      ASSERT_TRUE(outcome.Status == 0 || outcome.Status == 1) << context << ": " << outcome.Status;
      // A failed run says why in one line; a whole one says nothing.
      if (outcome.Status == 0) {
        EXPECT_EQ("", outcome.Said) << context;
      } else {
        EXPECT_TRUE(outcome.Said.starts_with("quillpost: ") &&
                    outcome.Said.find('\n') == outcome.Said.size() - 1)
            << context << ": " << outcome.Said;
      }
      ExpectWholeLogLines(ContentsOrEmpty(dir / "QUILPOST.LOG"), context);
      // Each news file is the earlier one or the whole new one, never a part;
      // a refused status of an article is an entry that cannot be read.
      const bool passed_over = outcome.Status == 0 && error.Fault.Error == EACCES &&
                               HoldsNewsWithOneArticlePassedOver(dir);
      for (const char* name : kNewsNames) {
        const std::string news = ContentsOrEmpty(dir / name);
        if (outcome.Status == 0) {
          if (!passed_over) {
            EXPECT_EQ(whole_news_[name], news) << context << ": " << name;
          }
        } else {
          EXPECT_TRUE(news == kEarlierNews || news == whole_news_[name]) << context << ": " << name;
        }
      }
      for (const auto& [name, bytes] : Snapshot(dir)) {
        EXPECT_TRUE(allowed_left.count(name)) << context << ": left " << name;
      }
      EXPECT_EQ(outside, Snapshot(root_.path() / "clean")) << context;
      EXPECT_EQ(beside_before, beside()) << context;
      fs::remove_all(dir);
      if (::testing::Test::HasFailure()) return;  // one broken case is enough to read
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, FaultSweep, ::testing::Range(0, kSlices));

// The end of a run, against a signal and an uploader who meddles with the
// work files: the news files are published all together or not at all, and
// a run that published them ends as a whole run.
class Publication : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PATH", (std::string(QUILLPOST_FILTER_DIR ":") + std::getenv("PATH")).c_str(), 1);
    PlantConference(root_.path() / "clean");
    ASSERT_EQ(0, RunWithFault(root_.path() / "clean", std::nullopt).Status);
    for (const char* name : kNewsNames)
      whole_news_[name] = test::ReadFile(root_.path() / "clean" / name);
  }

  // Every news file the whole new one, and no file written aside left.
  void ExpectPublished(const fs::path& dir, const std::string& context) {
    for (const char* name : kNewsNames) {
      EXPECT_EQ(whole_news_[name], ContentsOrEmpty(dir / name)) << context << ": " << name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".quillpost-"))
          << context << ": left " << entry.path();
    }
  }

  test::ScopedTempDir root_;
  std::map<std::string, std::string> whole_news_;
};

// The signal a hook sends at the second rename.
int g_signal = 0;

TEST_F(Publication, SignalDuringTheRenamesActsAfterAllOfThem) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    const std::string context = "signal " + std::to_string(signal);
    const fs::path dir = root_.path() / ("signal" + std::to_string(signal));
    PlantConference(dir);
    g_signal = signal;
    const Outcome outcome =
        RunWithFault(dir, std::nullopt, [](test::HostCall call, const std::string&) {
          static int renames = 0;
          if (call == test::HostCall::Rename && ++renames == 2) kill(getpid(), g_signal);
        });
    // Ended by the signal, after the third rename.
    EXPECT_EQ(128 + signal, outcome.Status) << context;
    ExpectPublished(dir, context);
    ExpectWholeLogLines(ContentsOrEmpty(dir / "QUILPOST.LOG"), context);
  }
}

TEST_F(Publication, SortedListGoneOrReplacedOnceTheNewsAreOutIsNoFailure) {
  struct Case {
    const char* Label;
    CallHook Meddle;  // at the first rename, when the list has been read
  };
  const Case cases[] = {
      {"deleted",
       [](test::HostCall call, const std::string&) {
         if (call == test::HostCall::Rename) unlink("QUILPOST.DAT");
       }},
      {"replaced",
       [](test::HostCall call, const std::string&) {
         // Once: a second swap would free the run's own file, whose inode
         // number the next file made may then reuse.
         static bool replaced = false;
         if (call != test::HostCall::Rename || replaced) return;
         replaced = rename("QUILPOST.DAT", "TAKEN.DAT") == 0;
         if (replaced) test::WriteFile("QUILPOST.DAT", "theirs\r\n");
       }},
  };
  for (const Case& c : cases) {
    const fs::path dir = root_.path() / c.Label;
    PlantConference(dir);
    const Outcome outcome = RunWithFault(dir, std::nullopt, c.Meddle);
    EXPECT_EQ(0, outcome.Status) << c.Label << ": " << outcome.Said;
    EXPECT_EQ("", outcome.Said) << c.Label;
    ExpectPublished(dir, c.Label);
    const std::string log = ContentsOrEmpty(dir / "QUILPOST.LOG");
    EXPECT_NE(std::string::npos, log.find("  - Created News files for the SPORTS Conference\r\n"
                                          "07-04-1992  - *** Completed Quillpost session ***\r\n"))
        << c.Label << ": " << log;
    EXPECT_EQ(std::string::npos, log.find("!!!")) << c.Label << ": " << log;
  }
  // Another's file under the name is not the run's to delete.
  EXPECT_EQ("theirs\r\n", ContentsOrEmpty(root_.path() / "replaced" / "QUILPOST.DAT"));
}

}  // namespace
}  // namespace qp
