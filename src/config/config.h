// The nine-field configuration file of one conference's news run.
#pragma once

#include <cstddef>
#include <string>

#include "io/text/charset.h"

namespace qp {

/// The configuration fields, in file order.
struct NewsConfig {
  std::string Headline;
  std::string ConferenceName;
  std::string OutputPath;
  std::string TextFileSpec;
  std::string TopLine;
  std::string BottomLine;
  std::string FrameColour;
  std::string HeadingColour;
  std::string BodyColour;
};

/// The most bytes a field of the file may take, blanks and all: a text's.
inline constexpr std::size_t kLongestConfigField = 32767;

/// Reads the nine fields from the open input channel `channel`, one
/// ReadField each, in file order; when a read fails, the fields before it
/// hold what was read and the others keep their values. A field longer than
/// kLongestConfigField fails with 14.
void ReadNewsConfig(int channel, NewsConfig& config);

/// Translates the texts the news files show, Headline, TopLine and
/// BottomLine, from `charset` (as the file was read) to code page 437; the
/// names and colours keep their bytes.
void TranslateNewsConfig(NewsConfig& config, InputCharset charset);

}  // namespace qp
