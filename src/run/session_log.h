// The session log QUILPOST.LOG on channel 5: one dated line per event.
#pragma once

#include <string_view>

#include "io/channels/channel_numbers.h"

namespace qp {

/// The session log's file name (its channel is kLogChannel).
inline constexpr std::string_view kLogFileName = "QUILPOST.LOG";

/// The log's messages, exactly as they are written after the date.
inline constexpr std::string_view kBeginMessage = "  - *** Begin Quillpost ***";
inline constexpr std::string_view kCompletedMessage = "  - *** Completed Quillpost session ***";
inline constexpr std::string_view kMissingConfigMessage =
    "  - !!!  Can't find the .CFG file you specified  !!!";
inline constexpr std::string_view kNoConfigMessage = "  - !!!  No .CFG file specified  !!!";
inline constexpr std::string_view kNoArticlesMessage = "  - !!!  Can't find any TEXT files  !!!";

/// Writes the date text, `message` and CR LF to channel 5.
void WriteLogLine(std::string_view message);

}  // namespace qp
