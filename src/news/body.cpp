#include <cstdint>
#include <string>
#include <string_view>

#include "io/channels.h"
#include "io/failure.h"
#include "io/services.h"
#include "news/news.h"

namespace qp {
namespace {

constexpr int kNewsChannel = 2;
constexpr int kArticleChannel = 3;

}  // namespace

void CopyArticleBody(std::string_view articleFile) {
  LabelScope scope(5000);
  OpenChannel(kArticleChannel, articleFile, ChannelMode::Input);
  const std::string title = ReadField(kArticleChannel);
  // Single precision, as for the headline: a title long enough to leave the
  // 16-bit range ends in an overflow failure rather than a wrapped column.
  const float centre = StoreReal(39.0 - static_cast<double>(title.size()) / 2.0);
  const std::int16_t title_column = RoundToInteger(centre);

  TabTo(kNewsChannel, title_column);
  PrintText(kNewsChannel, title);
  PrintText(kNewsChannel, "\r\n");
  EndLine(kNewsChannel);

  while (!ChannelAtEnd(kArticleChannel)) {
    const std::string line = ReadLine(kArticleChannel);
    TabTo(kNewsChannel, 2);
    PrintText(kNewsChannel, line);
    EndLine(kNewsChannel);
  }
  CloseChannels({kArticleChannel});
}

}  // namespace qp
