// Run control: the run sequence from the title screen to Finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "io/text/charset.h"
#include "news/news.h"

namespace qp {

/// The run state, global to the run and alive from start to exit.
struct RunState {
  std::vector<std::string> Arguments;  ///< the command's arguments, name and options left out
  InputCharset Charset = InputCharset::Auto;  ///< --input-charset
  bool NewestFirst = false;                   ///< --newest-first: by file date and time
  bool ListOnly = false;                      ///< --list: a dry run
  /// --wait: how long a run waits for another run of the same conference to
  /// end before it fails, in seconds.
  int WaitSeconds = 600;
  std::string ConfigFileName;
  NewsConfig Config;
  NewsArticle Article;  ///< HeadlineColumn, ArticleNumber, ArticleFile, ArticleDate
  std::int16_t FailureFlag = 0;
  bool HandlerBusy = false;
};

/// Why a run failed whose key input ended before its news files were written.
inline constexpr std::string_view kInputEndedReason = "Standard input ended at a key wait";

/// Why a run failed that waited for another run of its directory for the
/// whole of its wait.
inline constexpr std::string_view kHeldByAnotherReason =
    "Another run holds this conference's directory: gave up waiting for it to end";

/// Takes the directory's lock (QUILPOST.LCK) once no other run of this
/// directory holds it, waiting up to `waitSeconds` (and saying so once),
/// then opens the session log on its channel; false, with neither, when the
/// wait ran out. The lock is held until Finish has closed the log.
bool OpenSessionLog(int waitSeconds);

/// Runs the whole program on `state`; ends the process with exit status 0,
/// or 1 when the run failed.
[[noreturn]] void RunQuillpost(RunState& state);

/// The raw command tail: empty without arguments, else a blank and the
/// arguments joined with single blanks, cut to 127 characters.
std::string GetCommandTail(const std::vector<std::string>& arguments);

/// Turns a to z into A to Z in place; every other byte stays.
void UpperCaseInPlace(std::string& text);

/// Takes the configuration file's name from the command tail and opens the
/// file on its channel, as the user chose it (5 for an empty tail): the one
/// open of the configuration, for a run and for a list alike. Under the
/// caller's line label.
void OpenConfiguration(RunState& state);

/// Reads the nine fields of the configuration opened by OpenConfiguration,
/// in the charset it is decided to be, translated where that calls for it,
/// and closes its channel. Under the caller's line label.
void ReadConfiguration(RunState& state);

/// The steps from the title screen up to the jump to Finish.
void RunSequence(RunState& state);

/// Logs the end of the session, closes every channel, shows the final window,
/// waits for the last key and ends the program.
[[noreturn]] void Finish(RunState& state);

/// Runs Finish, and runs it again after each failure inside it that the
/// handler took while idle.
[[noreturn]] void FinishRun(RunState& state);

}  // namespace qp
