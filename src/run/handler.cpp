#include "run/handler.h"

#include <stdexcept>

#include "io/numbers.h"
#include "run/exit.h"
#include "run/screens.h"
#include "run/session_log.h"

namespace qp {

FailureCase ClassifyFailure(int code, std::uint16_t line) {
  if (code == 53 && line == 200) return FailureCase::MissingConfigFile;
  if (code == 5 && line == 200) return FailureCase::NoConfigFileNamed;
  if (code == 99 && line == 7000) return FailureCase::NoArticleFiles;
  return FailureCase::Undefined;
}

std::string UndefinedErrorMessage(int code, std::uint16_t line) {
  return "   - !!!  Undefined Error" + NumberText(code) + " in line" + NumberText(line) + "  !!!";
}

void HandleFailure(RunState& state, const Failure& failure) {
  if (state.HandlerBusy) ReportUnhandledFailure(failure);
  state.HandlerBusy = true;
  try {
    LabelScope label(6464);
    ShowErrorWindow();
    switch (ClassifyFailure(failure.Code, failure.Line)) {
      case FailureCase::MissingConfigFile:
        WriteLogLine(MissingConfigMessage);
        ShowErrorTexts({"A critical error has occured and all processing ",
                        "has stopped.  Please consult QUILPOST.LOG for ", "the error."});
        break;
      case FailureCase::NoConfigFileNamed:
        WriteLogLine(NoConfigMessage);
        ShowErrorTexts(
            {"You didn't specify a configuration file for", "me to process.  Please try again."});
        break;
      case FailureCase::NoArticleFiles:
        WriteLogLine(NoArticlesMessage);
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
  } catch (const Failure& inner) {
    ReportUnhandledFailure(inner);
  } catch (const std::length_error&) {
    ReportUnhandledFailure(Failure{14, CurrentLabel(), CurrentModule()});
  }
}

}  // namespace qp
