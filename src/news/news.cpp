#include "news/news.h"

#include <string>
#include <string_view>

#include "io/channel_numbers.h"
#include "io/channels.h"
#include "io/failure.h"
#include "io/own_files.h"
#include "news/body.h"

namespace qp {
namespace {

/// The frame pieces, tab columns and label that tell one news variant from
/// another; the colour variant is the graphics frame plus its escapes.
struct NewsVariant {
  std::uint16_t Label;
  std::string_view Suffix;
  std::string_view TopEdge;  ///< top-left piece, 72 fill pieces, top-right piece
  std::string_view Side;
  std::string_view SideBlank;   ///< the side piece followed by a blank
  std::string_view BottomEdge;  ///< bottom-left piece and the bottom fill pieces
  std::string_view BottomRight;
  int RightColumn;
  int NameColumn;
  bool Escapes;
};

// The edges as whole texts, so that a banner line costs a handful of prints.
const std::string kGraphicsTop = "\xC9\xCD" + std::string(72, '\xCD') + "\xCD\xBB";
const std::string kGraphicsBottom = "\xC8" + std::string(73, '\xCD');
const std::string kPlainTop = "|-" + std::string(72, '-') + "-|";
const std::string kPlainBottom = "|-" + std::string(72, '-');

const NewsVariant kGraphicsVariant{
    1000, "G.NWS", kGraphicsTop, "\xBA", "\xBA ", kGraphicsBottom, "\xCD\xBC", 77, 61, false};
const NewsVariant kPlainVariant{2000,         ".NWS", kPlainTop, "|", "| ",
                                kPlainBottom, "-|",   77,        61,  false};
// The colour file moves two tab columns right by the width that its
// heading escape takes on the channel's column count.
const NewsVariant kColourVariant{
    3000, "C.NWS", kGraphicsTop, "\xBA", "\xBA ", kGraphicsBottom, "\xCD\xBC", 86, 70, true};

/// Writes one banner line: sides at columns 2 and RightColumn, `text` from `column`.
void WriteBannerText(const NewsVariant& variant, int column, const std::string& text,
                     const std::string& frameEscape) {
  TabTo(kNewsChannel, 2);
  PrintText(kNewsChannel, variant.Side);
  TabTo(kNewsChannel, column);
  PrintText(kNewsChannel, text);
  TabTo(kNewsChannel, variant.RightColumn);
  PrintText(kNewsChannel, frameEscape);
  PrintText(kNewsChannel, variant.Side);
  EndLine(kNewsChannel);
}

/// Writes one article block: TopLine, banner, separating line, body, BottomLine.
void WriteNewsBlock(const NewsVariant& variant, const NewsConfig& config,
                    const NewsArticle& article) {
  LabelScope scope(variant.Label);
  const int ch = kNewsChannel;

  // Empty texts print nothing, so the plain and graphics files simply get
  // empty escapes in the same places.
  std::string frame_escape;
  std::string heading_escape;
  std::string body_escape;
  std::string reset_escape;
  if (variant.Escapes) {
    frame_escape = "\x1B[" + config.FrameColour;
    heading_escape = "\x1B[" + config.HeadingColour;
    body_escape = "\x1B[" + config.BodyColour;
    reset_escape = "\x1B[0m";
  }

  // Written aside and put in place after the last article, so that a
  // reader never finds a news file half written or a failed run's.
  OpenAsideChannel(ch, config.OutputPath + config.ConferenceName + std::string(variant.Suffix),
                   article.ArticleNumber == 1 ? ChannelMode::Output : ChannelMode::Append);

  PrintText(ch, config.TopLine);
  EndLine(ch);

  TabTo(ch, 2);
  PrintText(ch, frame_escape);
  PrintText(ch, variant.TopEdge);
  EndLine(ch);

  WriteBannerText(variant, article.HeadlineColumn, heading_escape + config.Headline, frame_escape);
  WriteBannerText(variant, 34, heading_escape + "News Flash", frame_escape);

  TabTo(ch, 2);
  PrintText(ch, variant.SideBlank);
  PrintText(ch, heading_escape);
  PrintText(ch, "  Edition Date: ");
  PrintText(ch, article.ArticleDate);
  TabTo(ch, variant.NameColumn);
  PrintText(ch, "Quillpost 2.0");
  TabTo(ch, variant.RightColumn);
  PrintText(ch, frame_escape);
  PrintText(ch, variant.Side);
  EndLine(ch);

  TabTo(ch, 2);
  PrintText(ch, variant.BottomEdge);
  TabTo(ch, 76);
  PrintText(ch, variant.BottomRight);
  EndLine(ch);

  PrintText(ch, body_escape);
  EndLine(ch);

  CopyArticleBody(article.ArticleFile, article.ArticleIdentity, article.Charset);

  PrintText(ch, reset_escape);
  PrintText(ch, config.BottomLine);
  EndLine(ch);
  CloseChannels({ch});
}

}  // namespace

void WriteGraphicsNews(const NewsConfig& config, const NewsArticle& article) {
  WriteNewsBlock(kGraphicsVariant, config, article);
}

void WritePlainNews(const NewsConfig& config, const NewsArticle& article) {
  WriteNewsBlock(kPlainVariant, config, article);
}

void WriteColourNews(const NewsConfig& config, const NewsArticle& article) {
  WriteNewsBlock(kColourVariant, config, article);
}

}  // namespace qp
