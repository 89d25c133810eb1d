#include "run/session_log.h"

#include "io/channels.h"
#include "io/clock.h"
#include "io/failure.h"

namespace qp {

void WriteLogLine(std::string_view message) {
  LabelScope label(8000);
  PrintText(LogChannel, DateText());
  PrintText(LogChannel, message);
  EndLine(LogChannel);
}

}  // namespace qp
