#include "news/news.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/base/failure.h"
#include "io/channels/channel_numbers.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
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
    1000, kNewsFileSuffixes[0], kGraphicsTop, "\xBA", "\xBA ", kGraphicsBottom, "\xCD\xBC", 77, 61,
    false};
const NewsVariant kPlainVariant{
    2000, kNewsFileSuffixes[1], kPlainTop, "|", "| ", kPlainBottom, "-|", 77, 61, false};
// The colour file moves two tab columns right by the width that its
// heading escape takes on the channel's column count.
const NewsVariant kColourVariant{
    3000, kNewsFileSuffixes[2], kGraphicsTop, "\xBA", "\xBA ", kGraphicsBottom, "\xCD\xBC", 86, 70,
    true};

/// Writes one banner line: sides at columns 2 and RightColumn, `escape` and
/// `text` from `column`.
template <typename Out>
void WriteBannerText(Out& out, const NewsVariant& variant, int column, std::string_view escape,
                     std::string_view text, std::string_view frameEscape) {
  TabTo(out, 2);
  PrintText(out, variant.Side);
  TabTo(out, column);
  PrintText(out, escape);
  PrintText(out, text);
  TabTo(out, variant.RightColumn);
  PrintText(out, frameEscape);
  PrintText(out, variant.Side);
  EndLine(out);
}

/// The escape texts of a variant; empty texts print nothing, so the plain
/// and graphics files simply get empty escapes in the same places.
struct Escapes {
  std::string Frame;
  std::string Heading;
  std::string Body;
  std::string Reset;
};

Escapes EscapesOf(const NewsVariant& variant, const NewsConfig& config) {
  if (!variant.Escapes) return {};
  return {"\x1B[" + config.FrameColour, "\x1B[" + config.HeadingColour, "\x1B[" + config.BodyColour,
          "\x1B[0m"};
}

/// TopLine, banner lines 1 to 3, and banner line 4 up to the date.
template <typename Out>
void WriteBlockHead(Out& out, const NewsVariant& variant, const NewsConfig& config,
                    int headlineColumn, const Escapes& e) {
  PrintText(out, config.TopLine);
  EndLine(out);

  TabTo(out, 2);
  PrintText(out, e.Frame);
  PrintText(out, variant.TopEdge);
  EndLine(out);

  WriteBannerText(out, variant, headlineColumn, e.Heading, config.Headline, e.Frame);
  WriteBannerText(out, variant, 34, e.Heading, "News Flash", e.Frame);

  TabTo(out, 2);
  PrintText(out, variant.SideBlank);
  PrintText(out, e.Heading);
  PrintText(out, "  Edition Date: ");
}

/// Banner line 4 from behind the date, banner line 5 and the separating line.
template <typename Out>
void WriteBlockMiddle(Out& out, const NewsVariant& variant, const Escapes& e) {
  TabTo(out, variant.NameColumn);
  PrintText(out, "Quillpost 2.0");
  TabTo(out, variant.RightColumn);
  PrintText(out, e.Frame);
  PrintText(out, variant.Side);
  EndLine(out);

  TabTo(out, 2);
  PrintText(out, variant.BottomEdge);
  TabTo(out, 76);
  PrintText(out, variant.BottomRight);
  EndLine(out);

  PrintText(out, e.Body);
  EndLine(out);
}

/// A date as the sorted list gives it: MM-DD-YYYY, ten columns.
constexpr int kDateColumns = 10;

/// The parts of a variant's article block that are the same for every
/// article of the run, made once and printed whole: the block prints as the
/// same calls would, since every block begins at column 0. `Middle` is made
/// for the column a date of ten columns leaves.
struct BlockTexts {
  NewsConfig Config;  ///< what they were made of
  int HeadlineColumn = -1;
  std::string FileName;
  Escapes Escape;
  PrintedText Head;
  PrintedText Middle;
  std::uint8_t MiddleColumn = 0;  ///< where Middle begins
  std::string Tail;               ///< the reset escape, BottomLine and its line end
};

bool SameTexts(const NewsConfig& a, const NewsConfig& b) {
  return a.Headline == b.Headline && a.ConferenceName == b.ConferenceName &&
         a.OutputPath == b.OutputPath && a.TopLine == b.TopLine && a.BottomLine == b.BottomLine &&
         a.FrameColour == b.FrameColour && a.HeadingColour == b.HeadingColour &&
         a.BodyColour == b.BodyColour;
}

const BlockTexts& TextsFor(const NewsVariant& variant, const NewsConfig& config,
                           int headlineColumn) {
  static std::array<BlockTexts, 3> made;
  BlockTexts& texts = made[variant.Label / 1000 - 1];
  if (texts.HeadlineColumn == headlineColumn && SameTexts(texts.Config, config)) return texts;
  texts.Config = config;
  texts.HeadlineColumn = headlineColumn;
  texts.FileName = config.OutputPath + config.ConferenceName + std::string(variant.Suffix);
  texts.Escape = EscapesOf(variant, config);
  texts.Head = PrintedText{};
  WriteBlockHead(texts.Head, variant, config, headlineColumn, texts.Escape);
  texts.MiddleColumn = static_cast<std::uint8_t>(texts.Head.Column + kDateColumns);
  texts.Middle = PrintedText{{}, texts.MiddleColumn};
  WriteBlockMiddle(texts.Middle, variant, texts.Escape);
  texts.Tail = texts.Escape.Reset + config.BottomLine + "\r\n";
  return texts;
}

/// Opens the variant's news file on channel `ch` and writes the article's
/// block up to its body: TopLine, banner and separating line. The caller
/// labels it.
const BlockTexts& WriteBlockHead(const NewsVariant& variant, const NewsConfig& config,
                                 const NewsArticle& article, int ch) {
  const BlockTexts& texts = TextsFor(variant, config, article.HeadlineColumn);

  // Written aside and put in place after the last article, so that a
  // reader never finds a news file half written or a failed run's.
  OpenAsideChannel(ch, texts.FileName,
                   article.ArticleNumber == 1 ? ChannelMode::Output : ChannelMode::Append);

  // The channel begins at column 0, as the texts do.
  PrintText(ch, texts.Head.Bytes);
  PrintText(ch, article.ArticleDate);
  if (ChannelColumn(ch) == texts.MiddleColumn) {
    PrintText(ch, texts.Middle.Bytes);
  } else {
    WriteBlockMiddle(ch, variant, texts.Escape);
  }
  return texts;
}

/// Writes one article block: TopLine, banner, separating line, body, BottomLine.
void WriteNewsBlock(const NewsVariant& variant, const NewsConfig& config,
                    const NewsArticle& article) {
  LabelScope scope(variant.Label);
  const int ch = kNewsChannel;
  const BlockTexts& texts = WriteBlockHead(variant, config, article, ch);
  CopyArticleBody(article.ArticleFile, article.ArticleIdentity, article.Charset);
  PrintText(ch, texts.Tail);
  CloseChannels({ch});
}

// A body this large lies mostly in the graphics file rather than in its
// buffer, and the plain and colour writers read it from there once for both.
constexpr std::uint64_t kSharedBodySize = 65536;

}  // namespace

void WriteArticleNews(const NewsConfig& config, const NewsArticle& article) {
  WriteGraphicsNews(config, article);
  // The first article begins the files one after the other, as they are put in place.
  if (article.ArticleNumber == 1 ||
      KeptBodySize(article.ArticleIdentity, article.Charset) < kSharedBodySize) {
    WritePlainNews(config, article);
    WriteColourNews(config, article);
    return;
  }
  // The plain and colour blocks up to their bodies, both bodies, then their ends.
  const BlockTexts* plain = nullptr;
  const BlockTexts* colour = nullptr;
  {
    LabelScope scope(kPlainVariant.Label);
    plain = &WriteBlockHead(kPlainVariant, config, article, kNewsChannel);
  }
  {
    LabelScope scope(kColourVariant.Label);
    colour = &WriteBlockHead(kColourVariant, config, article, kSecondNewsChannel);
  }
  CopyArticleBodyTwice(article.ArticleFile, article.ArticleIdentity, article.Charset, kNewsChannel,
                       kSecondNewsChannel);
  {
    LabelScope scope(kPlainVariant.Label);
    PrintText(kNewsChannel, plain->Tail);
    CloseChannels({kNewsChannel});
  }
  LabelScope scope(kColourVariant.Label);
  PrintText(kSecondNewsChannel, colour->Tail);
  CloseChannels({kSecondNewsChannel});
}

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
