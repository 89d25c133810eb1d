#include "news/body.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "io/channel_numbers.h"
#include "io/channels.h"
#include "io/failure.h"
#include "io/numbers.h"

namespace qp {

void CopyArticleBody(std::string_view articleFile, const FileIdentity& identity) {
  LabelScope scope(5000);
  OpenListedChannel(ArticleChannel, articleFile, identity);
  const std::string title = ReadField(ArticleChannel);
  // Single precision, as for the headline: a title long enough to leave the
  // 16-bit range ends in an overflow failure rather than a wrapped column.
  const float centre = ToSinglePrecision(39.0 - static_cast<double>(title.size()) / 2.0);
  const std::int16_t title_column = RoundToInteger(centre);

  TabTo(NewsChannel, title_column);
  PrintText(NewsChannel, title);
  PrintText(NewsChannel, "\r\n");
  EndLine(NewsChannel);

  while (!ChannelAtEnd(ArticleChannel)) {
    CopyLine(ArticleChannel, NewsChannel, 2);
    EndLine(NewsChannel);
  }
  CloseChannels({ArticleChannel});
}

}  // namespace qp
