#include "news/body.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "io/base/failure.h"
#include "io/base/numbers.h"
#include "io/channels/channel_numbers.h"
#include "io/channels/channels.h"

namespace qp {
namespace {

// Where the last copy of an article put its body: the same bytes for every
// writer of it, each of which begins it at column 0. The news file written
// aside holds them, in its buffer or in the file, until it is put in place,
// so the article is read once, whatever its size, and no copy of it is kept.
struct KeptBody {
  KeptOutput Output;
  FileIdentity Identity;
  InputCharset Charset = InputCharset::Auto;
  bool Valid = false;
};
KeptBody g_kept;

// The largest article whose body is translated whole before it is copied,
// as fast as code page 437 is copied; a larger one is translated line by
// line, never held whole.
constexpr std::uint64_t kTranslatedWholeLimit = 1 << 20;

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
         a.ChangeTimeNs == b.ChangeTimeNs;
}

// Opens the article on its channel (the file the listing saw, when
// `identity` is given) and reads its title, translated from the charset
// decided, which the result tells.
InputCharset OpenArticle(std::string_view articleFile, const FileIdentity* identity,
                         InputCharset charset, std::string& title) {
  if (identity != nullptr) {
    OpenListedChannel(kArticleChannel, articleFile, *identity);
  } else {
    OpenChannel(kArticleChannel, articleFile, ChannelMode::Input);
  }
  const InputCharset decided = DecideChannelCharset(kArticleChannel, charset);
  title = ReadField(kArticleChannel);
  // Code page 437 is read as it is: no copy of the title is made for it.
  if (decided != InputCharset::Cp437) title = TranslateText(title, decided);
  return decided;
}

bool KeptFor(const FileIdentity& identity, InputCharset charset) {
  return g_kept.Valid && g_kept.Charset == charset && SameFile(g_kept.Identity, identity);
}

}  // namespace

void CopyArticleBody(std::string_view articleFile, const FileIdentity& identity,
                     InputCharset charset, int output) {
  LabelScope scope(5000);
  if (KeptFor(identity, charset) && PrintKeptOutput(output, g_kept.Output)) {
    // The writer before copied this very file: its bytes again, unread.
    return;
  }
  g_kept.Valid = false;
  const OutputMark mark = MarkOutput(output);
  std::string title;
  const InputCharset decided = OpenArticle(articleFile, &identity, charset, title);
  // Single precision, as for the headline: a title long enough to leave the
  // 16-bit range ends in an overflow failure rather than a wrapped column.
  const float centre = ToSinglePrecision(39.0 - static_cast<double>(title.size()) / 2.0);
  const std::int16_t title_column = RoundToInteger(centre);

  TabTo(output, title_column);
  PrintText(output, title);
  PrintText(output, "\r\n");
  EndLine(output);

  if (decided != InputCharset::Cp437 && identity.Size > kTranslatedWholeLimit) {
    // Line by line, each translated on its way.
    while (!ChannelAtEnd(kArticleChannel)) {
      const std::string line = TranslateText(ReadLine(kArticleChannel), decided);
      TabTo(output, 2);
      PrintText(output, line);
      EndLine(output);
    }
  } else {
    if (decided != InputCharset::Cp437) TranslateChannel(kArticleChannel, decided);
    CopyLines(kArticleChannel, output, 2);
  }
  CloseChannels({kArticleChannel});
  if (KeepOutputSince(output, mark, g_kept.Output)) {
    g_kept.Identity = identity;
    g_kept.Charset = charset;
    g_kept.Valid = true;
  }
}

std::uint64_t KeptBodySize(const FileIdentity& identity, InputCharset charset) {
  return KeptFor(identity, charset) ? g_kept.Output.Size : 0;
}

void CopyArticleBodyTwice(std::string_view articleFile, const FileIdentity& identity,
                          InputCharset charset, int first, int second) {
  LabelScope scope(5000);
  if (KeptFor(identity, charset) && PrintKeptOutputOnBoth(first, second, g_kept.Output)) return;
  CopyArticleBody(articleFile, identity, charset, first);
  CopyArticleBody(articleFile, identity, charset, second);
}

ArticleTitle ReadArticleTitle(std::string_view articleFile, InputCharset charset) {
  LabelScope scope(5000);
  ArticleTitle title;
  title.ReadAs = OpenArticle(articleFile, nullptr, charset, title.Text);
  CloseChannels({kArticleChannel});
  return title;
}

}  // namespace qp
