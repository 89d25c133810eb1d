#include "config/config.h"

#include "io/channels/channels.h"
#include "io/text/charset.h"

namespace qp {

void ReadNewsConfig(int channel, NewsConfig& config) {
  // Nine reads of one field each, every field taking its value as it is read:
  // a file of too few fields leaves those before the missing one read and
  // the rest as they were. A field is a text, which holds no more than
  // kLongestConfigField bytes: a longer one is out of string space, found
  // without reading the rest of a line that may run on for gigabytes.
  for (std::string* field : {&config.Headline, &config.ConferenceName, &config.OutputPath,
                             &config.TextFileSpec, &config.TopLine, &config.BottomLine,
                             &config.FrameColour, &config.HeadingColour, &config.BodyColour}) {
    *field = ReadField(channel, kLongestConfigField);
  }
}

void TranslateNewsConfig(NewsConfig& config, InputCharset charset) {
  for (std::string* field : {&config.Headline, &config.TopLine, &config.BottomLine}) {
    *field = TranslateText(*field, charset);
  }
}

}  // namespace qp
