#include "run/session_log.h"

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/host/clock.h"

namespace qp {

void WriteLogLine(std::string_view message) {
  LabelScope label(8000);
  // One text, so that an exit flush finds a line whole or not at all.
  std::string line = DateText();
  line += message;
  line += "\r\n";
  PrintText(kLogChannel, line);
}

}  // namespace qp
