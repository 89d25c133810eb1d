// The whole run under every host fault it can meet: for each host call of a
// two-article run and each error, a run in a child process fails that call,
// on a file system in memory with the SORT filter run in the process. The
// calls are dealt out to slices, each a test of its own, so that ctest -j
// runs them side by side. The clean run in memory also shows how often it
// lists each directory. The publication's signals and meddling uploaders
// run on the real disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "io/host/command.h"
#include "run/run.h"
#include "screen/console.h"
#include "screen/terminal_posix.h"
#include "sort/sort.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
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

// Where the conference lies in memory.
constexpr const char* kConference = "/home/user/conf";

// Every regular file of the tree under `path`, by its path, with its bytes.
void CollectFiles(const test::MemoryHost& host, const std::string& path,
                  std::map<std::string, std::string>& files) {
  for (const std::string& name : host.Names(path)) {
    const std::string full = (path == "/" ? "" : path) + "/" + name;
    const std::optional<HostFileInfo> info = host.Info(full);
    if (info && info->IsDirectory) CollectFiles(host, full, files);
    if (info && info->IsRegular) files[full] = host.Contents(full);
  }
}

void WriteBlock(int fd, const std::string& bytes) {
  const std::uint64_t size = bytes.size();
  (void)!write(fd, &size, sizeof size);
  for (std::size_t done = 0; done < bytes.size();) {
    const long n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool ReadBlock(int fd, std::string& bytes) {
  std::uint64_t size = 0;
  if (read(fd, &size, sizeof size) != sizeof size) return false;
  bytes.resize(size);
  for (std::size_t done = 0; done < size;) {
    const long n = read(fd, bytes.data() + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A listing of a directory by the run: its inode, its status change time then, its path.
struct Listing {
  std::uint64_t Inode = 0;
  std::int64_t ChangeTimeNs = 0;
  std::string Path;
};

struct MemoryOutcome {
  Outcome Run;
  std::vector<Listing> Listings;             // in the order the run made them
  std::map<std::string, std::string> Files;  // every regular file in memory afterwards
};

// RunWithFault on a file system in memory, planted with the conference
// (`without` left out): the child sends the files back as the run ends.
MemoryOutcome RunInMemoryWithFault(const std::optional<test::HostFault>& fault,
                                   const char* without = nullptr) {
  int pipe_fds[2];
  int error_fds[2];
  if (pipe(pipe_fds) != 0 || pipe(error_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    close(error_fds[0]);
    dup2(error_fds[1], STDERR_FILENO);
    static test::MemoryHost memory;
    static test::FaultHost host(memory);
    static int report_fd = pipe_fds[1];
    test::SetRunDay(host);
    // The program and its filter where the build tree has them, as the run finds its own.
    memory.SetExecutablePath(QUILLPOST_BINARY_DIR "/bin/quillpost");
    const std::string filter = fs::path(QUILLPOST_FILTER_DIR "/SORT").lexically_normal().string();
    for (std::size_t at = 1; (at = filter.find('/', at)) != std::string::npos; ++at) {
      if (!memory.Info(filter.substr(0, at))) memory.MakeDirectory(filter.substr(0, at));
    }
    memory.WriteFile(filter, "", 0755);
    memory.SetProgram([](const std::vector<std::string>& arguments, const std::string& input,
                         std::string& output) {
      SortOptions options;
      std::string error;
      const std::vector<std::string> switches(arguments.begin() + 1, arguments.end());
      if (!ParseSortSwitches(switches, options, error)) return 1;
      output = SortLines(input, options);
      return 0;
    });
    memory.MakeDirectory(kConference);
    memory.ChangeDirectory(kConference);
    memory.MakeDirectory("NEWS");
    memory.WriteFile("SPORTS.CFG",
                     "Weekly Sports News\r\nSPORTS\r\nNEWS\\\r\n*.TXT\r\n----\r\n====\r\n"
                     "0;36m\r\n1;37;44m\r\n0;37m\r\n");
    memory.WriteFile("CHESS.TXT", "Chess title\r\nFirst line.\r\nSecond line.\r\n");
    memory.WriteFile("HOCKEY.TXT", "Hockey title\r\nOnly line.\r\n");
    if (without != nullptr) memory.Remove(without);
    for (const char* name : kNewsNames) memory.WriteFile(name, kEarlierNews);
    if (fault) host.AddFault(*fault);
    SetHost(&host);
    std::atexit([] {
      // What the run said reaches the memory host's terminal, not ours.
      const std::string& said = memory.StandardError();
      (void)!write(STDERR_FILENO, said.data(), said.size());
      const long calls = host.CallCount();
      (void)!write(report_fd, &calls, sizeof calls);
      std::vector<Listing> listings;
      for (const test::MemoryCall& call : memory.Calls()) {
        if (call.ListedInode != 0) {
          listings.push_back({call.ListedInode, call.ListedChangeTimeNs, call.Path});
        }
      }
      const std::uint64_t count = listings.size();
      (void)!write(report_fd, &count, sizeof count);
      for (const Listing& listing : listings) {
        (void)!write(report_fd, &listing.Inode, sizeof listing.Inode);
        (void)!write(report_fd, &listing.ChangeTimeNs, sizeof listing.ChangeTimeNs);
        WriteBlock(report_fd, listing.Path);
      }
      std::map<std::string, std::string> files;
      CollectFiles(memory, "/", files);
      for (const auto& [path, bytes] : files) {
        WriteBlock(report_fd, path);
        WriteBlock(report_fd, bytes);
      }
    });
    SetKeySource([] { return std::string("\r"); });
    RunState state;
    state.Arguments = {"SPORTS.CFG"};
    RunQuillpost(state);
  }
  close(pipe_fds[1]);
  close(error_fds[1]);
  MemoryOutcome outcome;
  if (read(pipe_fds[0], &outcome.Run.HostCalls, sizeof outcome.Run.HostCalls) !=
      sizeof outcome.Run.HostCalls) {
    outcome.Run.HostCalls = -1;
  }
  std::uint64_t listings = 0;
  if (read(pipe_fds[0], &listings, sizeof listings) != sizeof listings) listings = 0;
  for (std::uint64_t n = 0; n < listings; ++n) {
    Listing& listing = outcome.Listings.emplace_back();
    if (read(pipe_fds[0], &listing.Inode, sizeof listing.Inode) != sizeof listing.Inode ||
        read(pipe_fds[0], &listing.ChangeTimeNs, sizeof listing.ChangeTimeNs) !=
            sizeof listing.ChangeTimeNs ||
        !ReadBlock(pipe_fds[0], listing.Path)) {
      break;
    }
  }
  for (std::string path, bytes; ReadBlock(pipe_fds[0], path) && ReadBlock(pipe_fds[0], bytes);) {
    outcome.Files[path] = bytes;
  }
  close(pipe_fds[0]);
  outcome.Run.Said = ReadAll(error_fds[0]);
  close(error_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    outcome.Run.Status = WEXITSTATUS(status);
  return outcome;
}

// The bytes of the conference's file `name`, or nothing when it has none.
std::string ConferenceFile(const MemoryOutcome& outcome, const std::string& name) {
  const auto it = outcome.Files.find(std::string(kConference) + "/" + name);
  return it == outcome.Files.end() ? std::string() : it->second;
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
    const MemoryOutcome clean = RunInMemoryWithFault(std::nullopt);
    ASSERT_EQ(0, clean.Run.Status) << clean.Run.Said;
    calls_ = clean.Run.HostCalls;
    ASSERT_GT(calls_, 20);
    for (const char* name : kNewsNames) whole_news_[name] = ConferenceFile(clean, name);
    ASSERT_NE(whole_news_[kNewsNames[0]], kEarlierNews);
    // A listing passes over an article whose status the host refuses: the
    // news of the conference without it are whole news too.
    for (const char* article : {"CHESS.TXT", "HOCKEY.TXT"}) {
      const MemoryOutcome without = RunInMemoryWithFault(std::nullopt, article);
      ASSERT_EQ(0, without.Run.Status) << article;
      std::map<std::string, std::string>& news = passed_over_news_.emplace_back();
      for (const char* name : kNewsNames) news[name] = ConferenceFile(without, name);
    }
  }

  // True when the run left the whole news of a run that passed over one article.
  bool HoldsNewsWithOneArticlePassedOver(const MemoryOutcome& outcome) {
    for (const auto& news : passed_over_news_) {
      bool all = true;
      for (const char* name : kNewsNames)
        all = all && ConferenceFile(outcome, name) == news.at(name);
      if (all) return true;
    }
    return false;
  }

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
  const std::string conference = std::string(kConference) + "/";
  // What lies outside the conference (the filter): nothing may come or change there.
  const auto outside = [&](const MemoryOutcome& outcome) {
    std::map<std::string, std::string> files;
    for (const auto& [path, bytes] : outcome.Files) {
      if (!path.starts_with(conference)) files[path] = bytes;
    }
    return files;
  };
  const std::map<std::string, std::string> outside_before =
      outside(RunInMemoryWithFault(std::nullopt));
  ASSERT_EQ(1u, outside_before.size());
  int failed_runs = 0;
  for (const Error& error : errors) {
    for (long n = GetParam(); n < calls_; n += kSlices) {
      test::HostFault fault = error.Fault;
      fault.Skip = static_cast<int>(n);
      const MemoryOutcome result = RunInMemoryWithFault(fault);
      const Outcome& outcome = result.Run;
      const std::string context = std::string(error.Name) + " at call " + std::to_string(n + 1);

      ASSERT_TRUE(outcome.Status == 0 || outcome.Status == 1) << context << ": " << outcome.Status;
      // A failed run says why in one line; a whole one says nothing.
      if (outcome.Status == 0) {
        EXPECT_EQ("", outcome.Said) << context;
      } else {
        ++failed_runs;
        EXPECT_TRUE(outcome.Said.starts_with("quillpost: ") &&
                    outcome.Said.find('\n') == outcome.Said.size() - 1)
            << context << ": " << outcome.Said;
      }
      ExpectWholeLogLines(ConferenceFile(result, "QUILPOST.LOG"), context);
      // Each news file is the earlier one or the whole new one, never a part;
      // a refused status of an article is an entry that cannot be read.
      const bool passed_over = outcome.Status == 0 && error.Fault.Error == EACCES &&
                               HoldsNewsWithOneArticlePassedOver(result);
      for (const char* name : kNewsNames) {
        const std::string news = ConferenceFile(result, name);
        if (outcome.Status == 0) {
          if (!passed_over) {
            EXPECT_EQ(whole_news_[name], news) << context << ": " << name;
          }
        } else {
          EXPECT_TRUE(news == kEarlierNews || news == whole_news_[name]) << context << ": " << name;
        }
      }
      for (const auto& [path, bytes] : result.Files) {
        if (!path.starts_with(conference)) continue;
        EXPECT_TRUE(allowed_left.count(path.substr(conference.size())))
            << context << ": left " << path;
      }
      EXPECT_EQ(outside_before, outside(result)) << context;
      if (::testing::Test::HasFailure()) return;  // one broken case is enough to read
    }
  }
  // The faults reached the run: an EIO on each slice's first call ends it.
  EXPECT_GT(failed_runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Slices, FaultSweep, ::testing::Range(0, kSlices));

// A whole run lists a directory once for each state it is in: what one
// listing found serves every look-up in the directory until it changes.
TEST(RunInMemory, ADirectoryIsListedOnceForEachStateItIsIn) {
  const MemoryOutcome clean = RunInMemoryWithFault(std::nullopt);
  ASSERT_EQ(0, clean.Run.Status) << clean.Run.Said;
  std::set<std::string> listed;
  std::set<std::pair<std::uint64_t, std::int64_t>> states;
  for (const Listing& listing : clean.Listings) {
    listed.insert(listing.Path);
    EXPECT_TRUE(states.emplace(listing.Inode, listing.ChangeTimeNs).second)
        << listing.Path << " listed again, unchanged since";
  }
  // The conference's directory, for the articles, and its news directory.
  EXPECT_EQ((std::set<std::string>{kConference, "NEWS"}), listed);
}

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
