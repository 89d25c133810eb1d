#include "config/config.h"

#include <utility>

#include "io/channels.h"

namespace qp {

void ReadNewsConfig(int channel, NewsConfig& config) {
  // Read into a copy so that a file of too few fields leaves `config` as it was.
  NewsConfig read;
  for (std::string* field :
       {&read.Headline, &read.ConferenceName, &read.OutputPath, &read.TextFileSpec, &read.TopLine,
        &read.BottomLine, &read.FrameColor, &read.HeadingColor, &read.BodyColor}) {
    *field = ReadField(channel);
  }
  config = std::move(read);
}

}  // namespace qp
