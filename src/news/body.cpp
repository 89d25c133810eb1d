#include "news/body.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "io/channel_numbers.h"
#include "io/channels.h"
#include "io/failure.h"
#include "io/numbers.h"

namespace qp {
namespace {

// Opens the article on its channel (the file the listing saw, when
// `identity` is given) and reads its title, translated when the article is
// UTF-8, which the result tells.
bool OpenArticle(std::string_view articleFile, const FileIdentity* identity, InputCharset charset,
                 std::string& title) {
  if (identity != nullptr) {
    OpenListedChannel(ArticleChannel, articleFile, *identity);
  } else {
    OpenChannel(ArticleChannel, articleFile, ChannelMode::Input);
  }
  const bool utf8 = DecideChannelCharset(ArticleChannel, charset);
  title = ReadField(ArticleChannel);
  if (utf8) title = TranslateText(title);
  return utf8;
}

}  // namespace

void CopyArticleBody(std::string_view articleFile, const FileIdentity& identity,
                     InputCharset charset) {
  LabelScope scope(5000);
  std::string title;
  const bool utf8 = OpenArticle(articleFile, &identity, charset, title);
  // Single precision, as for the headline: a title long enough to leave the
  // 16-bit range ends in an overflow failure rather than a wrapped column.
  const float centre = ToSinglePrecision(39.0 - static_cast<double>(title.size()) / 2.0);
  const std::int16_t title_column = RoundToInteger(centre);

  TabTo(NewsChannel, title_column);
  PrintText(NewsChannel, title);
  PrintText(NewsChannel, "\r\n");
  EndLine(NewsChannel);

  while (!ChannelAtEnd(ArticleChannel)) {
    if (utf8) {
      const std::string line = TranslateText(ReadLine(ArticleChannel));
      TabTo(NewsChannel, 2);
      PrintText(NewsChannel, line);
    } else {
      CopyLine(ArticleChannel, NewsChannel, 2);
    }
    EndLine(NewsChannel);
  }
  CloseChannels({ArticleChannel});
}

std::string ReadArticleTitle(std::string_view articleFile, InputCharset charset) {
  LabelScope scope(5000);
  std::string title;
  OpenArticle(articleFile, nullptr, charset, title);
  CloseChannels({ArticleChannel});
  return title;
}

}  // namespace qp
