// The session log QUILPOST.LOG on channel 5: one dated line per event.
#pragma once

#include <string_view>

#include "io/channel_numbers.h"

namespace qp {

/// The session log's file name (its channel is LogChannel).
inline constexpr std::string_view LogFileName = "QUILPOST.LOG";

/// The log's messages, exactly as they are written after the date.
inline constexpr std::string_view BeginMessage = "  - *** Begin Quillpost ***";
inline constexpr std::string_view CompletedMessage = "  - *** Completed Quillpost session ***";
inline constexpr std::string_view MissingConfigMessage =
    "  - !!!  Can't find the .CFG file you specified  !!!";
inline constexpr std::string_view NoConfigMessage = "  - !!!  No .CFG file specified  !!!";
inline constexpr std::string_view NoArticlesMessage = "  - !!!  Can't find any TEXT files  !!!";

/// Writes the date text, `message` and CR LF to channel 5.
void WriteLogLine(std::string_view message);

}  // namespace qp
