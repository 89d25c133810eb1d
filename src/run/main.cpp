// quillpost [OPTION]... CONFIGFILE: builds a conference's three news files.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "io/host.h"
#include "run/listing.h"
#include "run/options.h"
#include "run/run.h"
#include "screen/terminal_posix.h"

namespace {

// The whole of `text` to `fd`; false when it could not be written.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const long written = qp::CurrentHost().Write(fd, text.data(), text.size());
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qp::RunState state;
  std::string text;
  // Answered before the terminal is taken: no screen, nothing opened.
  switch (qp::ReadOptions(std::vector<std::string>(argv + 1, argv + argc), state, text)) {
    case qp::CommandRequest::Help:
    case qp::CommandRequest::Version:
      return WriteAll(STDOUT_FILENO, text) ? 0 : 1;
    case qp::CommandRequest::UsageError:
      WriteAll(STDERR_FILENO, text);
      return qp::kUsageErrorStatus;
    case qp::CommandRequest::Run:
      break;
  }
  if (state.ListOnly) return qp::ShowConferenceList(state);
  qp::TerminalStart();
  qp::RunQuillpost(state);
}
