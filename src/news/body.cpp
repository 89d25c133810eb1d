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

// The longest body kept for the writers that copy the same article next.
constexpr std::size_t kKeptBodyLimit = 1 << 20;

// The largest article whose body is translated whole before it is copied,
// as fast as code page 437 is copied; a larger one is translated line by
// line, never held whole.
constexpr std::uint64_t kTranslatedWholeLimit = 1 << 20;

// The bytes that the last copy of an article put on the news channel, which
// are the same for every writer of it: each begins at column 0.
struct KeptBody {
  std::string Bytes;
  FileIdentity Identity;
  InputCharset Charset = InputCharset::Auto;
  bool Valid = false;
};
KeptBody g_kept;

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
  title = TranslateText(ReadField(kArticleChannel), decided);
  return decided;
}

}  // namespace

void CopyArticleBody(std::string_view articleFile, const FileIdentity& identity,
                     InputCharset charset) {
  LabelScope scope(5000);
  if (g_kept.Valid && g_kept.Charset == charset && SameFile(g_kept.Identity, identity)) {
    // The writer before copied this very file: its bytes again, unread.
    PrintText(kNewsChannel, g_kept.Bytes);
    return;
  }
  g_kept.Valid = false;
  const OutputMark mark = MarkOutput(kNewsChannel);
  std::string title;
  const InputCharset decided = OpenArticle(articleFile, &identity, charset, title);
  // Single precision, as for the headline: a title long enough to leave the
  // 16-bit range ends in an overflow failure rather than a wrapped column.
  const float centre = ToSinglePrecision(39.0 - static_cast<double>(title.size()) / 2.0);
  const std::int16_t title_column = RoundToInteger(centre);

  TabTo(kNewsChannel, title_column);
  PrintText(kNewsChannel, title);
  PrintText(kNewsChannel, "\r\n");
  EndLine(kNewsChannel);

  const bool by_line = decided != InputCharset::Cp437 && identity.Size > kTranslatedWholeLimit;
  if (decided != InputCharset::Cp437 && !by_line) TranslateChannel(kArticleChannel, decided);
  while (!ChannelAtEnd(kArticleChannel)) {
    if (by_line) {
      const std::string line = TranslateText(ReadLine(kArticleChannel), decided);
      TabTo(kNewsChannel, 2);
      PrintText(kNewsChannel, line);
    } else {
      CopyLine(kArticleChannel, kNewsChannel, 2);
    }
    EndLine(kNewsChannel);
  }
  CloseChannels({kArticleChannel});
  // Kept when the whole body still waits in the channel's buffer, as it does
  // in a file written aside.
  const std::string_view body = OutputSince(kNewsChannel, mark);
  if (!body.empty() && body.size() <= kKeptBodyLimit) {
    g_kept.Bytes.assign(body);
    g_kept.Identity = identity;
    g_kept.Charset = charset;
    g_kept.Valid = true;
  }
}

std::string ReadArticleTitle(std::string_view articleFile, InputCharset charset) {
  LabelScope scope(5000);
  std::string title;
  OpenArticle(articleFile, nullptr, charset, title);
  CloseChannels({kArticleChannel});
  return title;
}

}  // namespace qp
