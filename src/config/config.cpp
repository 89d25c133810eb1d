#include "config/config.h"

#include "io/channels.h"
#include "io/charset.h"

namespace qp {

void ReadNewsConfig(int channel, NewsConfig& config) {
  // Nine reads of one field each, every field taking its value as it is read:
  // a file of too few fields leaves those before the missing one read and
  // the rest as they were.
  for (std::string* field : {&config.Headline, &config.ConferenceName, &config.OutputPath,
                             &config.TextFileSpec, &config.TopLine, &config.BottomLine,
                             &config.FrameColour, &config.HeadingColour, &config.BodyColour}) {
    *field = ReadField(channel);
  }
}

void TranslateNewsConfig(NewsConfig& config, InputCharset charset) {
  for (std::string* field : {&config.Headline, &config.TopLine, &config.BottomLine}) {
    *field = TranslateText(*field, charset);
  }
}

}  // namespace qp
