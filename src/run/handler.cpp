#include "run/handler.h"

#include "io/base/numbers.h"
#include "run/exit.h"
#include "run/screens.h"
#include "run/session_log.h"

namespace qp {

FailureCase ClassifyFailure(FailureCode code, std::uint16_t line) {
  if (code == FailureCode::FileNotFound && line == 200) return FailureCase::MissingConfigFile;
  if (code == FailureCode::IllegalFunctionCall && line == 200)
    return FailureCase::NoConfigFileNamed;
  if (code == FailureCode::NoArticleFile && line == 7000) return FailureCase::NoArticleFiles;
  return FailureCase::Undefined;
}

std::string UndefinedErrorMessage(FailureCode code, std::uint16_t line) {
  return "   - !!!  Undefined Error" + NumberText(FailureNumber(code)) + " in line" +
         NumberText(line) + "  !!!";
}

std::string LoggedFailureText(std::string_view message) {
  constexpr std::string_view kOpening = "!!!  ";
  constexpr std::string_view kClosing = "  !!!";
  const std::size_t start = message.find(kOpening);
  if (start == std::string_view::npos) return std::string(message);
  message.remove_prefix(start + kOpening.size());
  if (message.ends_with(kClosing)) message.remove_suffix(kClosing.size());
  return std::string(message);
}

std::string FailureReason(const RunState& state, const Failure& failure) {
  // The open refuses a name that is empty, or empty once its blanks are
  // dropped, as a bad one, which would not say why.
  if (failure.Code == FailureCode::BadFileNameOrNumber && failure.Line == 200 &&
      state.ConfigFileName.find_first_not_of(' ') == std::string::npos) {
    return state.ConfigFileName.empty() ? "The .CFG file name given is empty"
                                        : "The .CFG file name given is all blanks";
  }
  switch (ClassifyFailure(failure.Code, failure.Line)) {
    case FailureCase::MissingConfigFile:
      return LoggedFailureText(kMissingConfigMessage) + FileFailureDetail(failure);
    case FailureCase::NoConfigFileNamed:
      return LoggedFailureText(kNoConfigMessage);
    case FailureCase::NoArticleFiles:
      return LoggedFailureText(kNoArticlesMessage) + ": " + state.Config.TextFileSpec;
    case FailureCase::Undefined:
      break;
  }
  return LoggedFailureText(UndefinedErrorMessage(failure.Code, failure.Line)) +
         FileFailureDetail(failure);
}

namespace {

// Shows and logs `failure` as its case asks.
void TellFailure(RunState& state, const Failure& failure) {
  LabelScope label(6464);
  // Recorded first: should the handler itself fail, the report still tells
  // what it was reporting.
  NoteRunFailure(FailureReason(state, failure));
  ShowErrorWindow();
  switch (ClassifyFailure(failure.Code, failure.Line)) {
    case FailureCase::MissingConfigFile:
      WriteLogLine(kMissingConfigMessage);
      ShowErrorTexts({"A critical error has occured and all processing ",
                      "has stopped.  Please consult QUILPOST.LOG for ", "the error."});
      break;
    case FailureCase::NoConfigFileNamed:
      WriteLogLine(kNoConfigMessage);
      ShowErrorTexts(
          {"You didn't specify a configuration file for", "me to process.  Please try again."});
      break;
    case FailureCase::NoArticleFiles:
      WriteLogLine(kNoArticlesMessage);
      ShowErrorTexts({"An error has occured and all processing ",
                      "has stopped.  Please consult QUILPOST.LOG ", "for the error."});
      break;
    case FailureCase::Undefined:
      label.Set(6472);
      WriteLogLine(UndefinedErrorMessage(failure.Code, failure.Line));
      state.FailureFlag = 1;
      // Handing back: a failure inside Finish is then handled once more.
      state.HandlerBusy = false;
      return;
  }
  state.FailureFlag = 1;
}

}  // namespace

void HandleFailure(RunState& state, const Failure& failure) {
  if (state.HandlerBusy) ReportUnhandledFailure(failure);
  state.HandlerBusy = true;
  try {
    WithLengthFailure([&] { TellFailure(state, failure); });
  } catch (const Failure& inner) {
    ReportUnhandledFailure(inner);
  }
}

}  // namespace qp
