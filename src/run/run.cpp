#include "run/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "articles/article_list.h"
#include "articles/article_order.h"
#include "io/base/ascii.h"
#include "io/base/failure.h"
#include "io/base/numbers.h"
#include "io/channels/channel_numbers.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "io/files/directory_lock.h"
#include "io/host/host.h"
#include "io/text/charset.h"
#include "news/news.h"
#include "run/exit.h"
#include "run/handler.h"
#include "run/screens.h"
#include "run/session_log.h"
#include "screen/console.h"
#include "screen/terminal_posix.h"

namespace qp {
namespace {

constexpr std::string_view kWaitingLine =
    "quillpost: waiting for another run in this directory to end\n";

// Runs `step`; a failure goes to the handler, after which the run goes on at Finish.
template <typename Step>
void RunHandled(RunState& state, Step step) {
  try {
    WithLengthFailure(step);
  } catch (const Failure& failure) {
    HandleFailure(state, failure);
  }
}

// The overflow of ArticleNumber, in words: how many articles there are, and
// how many one news file can number.
[[noreturn]] void RaiseTooManyArticles(std::size_t count) {
  RaiseFailureSaying(FailureCode::Overflow,
                     "the conference has " + std::to_string(count) + " articles, more than the " +
                         std::to_string(INT16_MAX) + " that one news file can number");
}

// What a signal that ends the run leaves: the bytes the channels hold, and
// no file written aside.
void FlushForExit() {
  WriteChannelBuffersForExit();
  DiscardAsideFilesForExit();
}

}  // namespace

std::string GetCommandTail(const std::vector<std::string>& arguments) {
  LabelScope label(9000);
  std::string tail;
  for (const std::string& argument : arguments) {
    tail += ' ';
    tail += argument;
    if (tail.size() >= 127) break;
  }
  if (tail.size() > 127) tail.resize(127);
  return tail;
}

void UpperCaseInPlace(std::string& text) {
  LabelScope label(8200);
  for (char& c : text) c = AsciiUpper(c);
}

// Says once, where the user looks, that the run waits for another.
void SayWaiting() {
  if (TerminalActive()) {
    ShowWaitingForOtherRun();
  } else {
    CurrentHost().Write(STDERR_FILENO, kWaitingLine.data(), kWaitingLine.size());
  }
}

bool OpenSessionLog(int waitSeconds) {
  // Two runs in one directory would share their work files and log. The
  // lock lies on a file that only the run's user can open, not on the log,
  // which others may read.
  LockWait wait;
  wait.Seconds = waitSeconds;
  wait.OnWait = SayWaiting;
  if (!TakeDirectoryLock(wait)) return false;
  OpenChannel(kLogChannel, kLogFileName, ChannelMode::Append);
  return true;
}

void OpenConfiguration(RunState& state) {
  const std::string tail = GetCommandTail(state.Arguments);
  // The name is the tail less its first character; an empty tail has no
  // such character, which is an illegal function call.
  if (tail.empty()) RaiseFailure(FailureCode::IllegalFunctionCall);
  state.ConfigFileName = tail.substr(1);
  // The run takes its orders from it: only a file that no one but the sysop
  // can have made or changed, or a descriptor the run was given.
  OpenChosenChannel(kConfigChannel, state.ConfigFileName);
}

void ReadConfiguration(RunState& state) {
  const InputCharset config_charset = DecideChannelCharset(kConfigChannel, state.Charset);
  ReadNewsConfig(kConfigChannel, state.Config);
  CloseChannels({kConfigChannel});
  TranslateNewsConfig(state.Config, config_charset);
}

void RunSequence(RunState& state) {
  LabelScope label(0);
  label.Set(10);
  ShowTitleWallpaper();

  label.Set(100);
  ShowTitleScreen();
  if (!OpenSessionLog(state.WaitSeconds)) {
    NoteRunFailure(kHeldByAnotherReason);
    EndRun();
  }
  WriteLogLine(kBeginMessage);

  label.Set(110);
  ShowTitleWallpaper();

  label.Set(200);
  OpenConfiguration(state);
  ShowProgressWindow();
  ReadConfiguration(state);
  UpperCaseInPlace(state.ConfigFileName);
  WriteLogLine("  - Browsed the " + state.ConfigFileName + " file");
  MarkConfigurationRead();
  state.Article.HeadlineColumn =
      RoundToInteger(39.0f - static_cast<float>(state.Config.Headline.size()) / 2.0f);

  label.Set(300);
  ShowScreen();  // the sort may take a while
  if (state.NewestFirst) {
    BuildArticleListNewestFirst(state.Config.TextFileSpec);
  } else {
    BuildArticleList(state.Config.TextFileSpec);
  }
  // ArticleNumber is a 16-bit count: a conference of more articles fails
  // before any is written, rather than at the first it cannot number.
  if (ListedArticleCount() > INT16_MAX) RaiseTooManyArticles(ListedArticleCount());
  state.Article.ArticleNumber = 0;
  state.Article.Charset = state.Charset;
  ShowCreatingNewsFiles();
  ShowScreen();
  // Read back through the descriptor the filter wrote: no name between.
  OpenOwnChannel(kListChannel, kSortedListName);
  while (!ChannelAtEnd(kListChannel)) {
    if (state.Article.ArticleNumber == INT16_MAX) {
      RaiseTooManyArticles(std::max<std::size_t>(ListedArticleCount(), INT16_MAX + 1));
    }
    ++state.Article.ArticleNumber;
    state.Article.ArticleFile = ReadField(kListChannel);
    state.Article.ArticleDate = ReadField(kListChannel);
    // Only a file that the listing saw, and checked, is copied.
    const std::optional<FileIdentity> listed = FindListedArticle(state.Article.ArticleFile);
    if (!listed) RaiseFileFailure(FailureCode::FileNotFound, state.Article.ArticleFile, ENOENT);
    state.Article.ArticleIdentity = *listed;
    WriteArticleNews(state.Config, state.Article);
  }
  CloseChannels({kListChannel});
  PutAsideFilesInPlace();
  UpperCaseInPlace(state.Config.ConferenceName);
  WriteLogLine("  - Created News files for the " + state.Config.ConferenceName + " Conference");
  // The news are out and the sorted list was read through its own
  // descriptor: whatever its name holds now changes nothing of the run.
  DiscardOwnFile(kSortedListName);
  ShowNewsFilesDone();
}

void Finish(RunState& state) {
  LabelScope label(14465);
  WriteLogLine(kCompletedMessage);
  CloseChannels(
      {kConfigChannel, kNewsChannel, kArticleChannel, kListChannel, kLogChannel, kSpareChannel});
  // The log's last line is written: the next run may begin.
  ReleaseDirectoryLock();
  ShowFinalScreen(state.FailureFlag == 1);
  SetColours(7, 0);
  ClearScreen();
  EndRun();
}

void FinishRun(RunState& state) {
  // Each round ends the program, or fails into the handler, which hands back
  // only after it has written its log line. Finish closes the log before it
  // does anything else that can fail, so a later failure finds the log
  // closed and ends the program with the unhandled report: a round comes
  // back here only when a log write or close failed and the next one did not.
  for (;;) {
    RunHandled(state, [&] { Finish(state); });
  }
}

void RunQuillpost(RunState& state) {
  RaiseMemoryFailuresWhereTheyArise();
  SetExitFlushHook(FlushForExit);
  // Every way out of the process that is no signal passes here.
  std::atexit([] { DiscardAsideFiles(); });
  // At the end of input no key can come: the run ends at once, where it
  // stood, as failed when that was before the news files were written.
  try {
    RunHandled(state, [&] { RunSequence(state); });
  } catch (const InputEnded&) {
    NoteRunFailure(kInputEndedReason);
    EndRun();
  }
  // A run that failed before its news files were put in place leaves the
  // earlier ones as they were.
  DiscardAsideFiles();
  try {
    FinishRun(state);
  } catch (const InputEnded&) {
    EndRun();
  }
}

}  // namespace qp
