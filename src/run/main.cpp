// quillpost [OPTION]... CONFIGFILE: builds a conference's three news files.
#include <unistd.h>

#include <string>
#include <vector>

#include "io/host/host.h"
#include "run/answer.h"
#include "run/listing.h"
#include "run/options.h"
#include "run/run.h"
#include "screen/terminal_posix.h"

int main(int argc, char** argv) {
  qp::RunState state;
  std::string text;
  // Answered before the terminal is taken: no screen, nothing opened.
  switch (qp::ReadOptions(std::vector<std::string>(argv + 1, argv + argc), state, text)) {
    case qp::CommandRequest::Help:
    case qp::CommandRequest::Version:
      return qp::PrintAnswer(text);
    case qp::CommandRequest::UsageError:
      qp::WriteWhole(STDERR_FILENO, text);
      return qp::kUsageErrorStatus;
    case qp::CommandRequest::Run:
      break;
  }
  if (state.ListOnly) return qp::ShowConferenceList(state);
  qp::TerminalStart();
  qp::RunQuillpost(state);
}
