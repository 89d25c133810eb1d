#include "run/listing.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <string_view>
#include <vector>

#include "articles/article_order.h"
#include "io/base/ascii.h"
#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/host/host.h"
#include "io/text/charset.h"
#include "io/text/cp437.h"
#include "news/body.h"
#include "news/news.h"
#include "run/answer.h"
#include "run/handler.h"
#include "run/options.h"

namespace qp {
namespace {

bool NamesUtf8(std::string_view codeset) {
  std::string upper;
  for (const char c : codeset) {
    if (c != '-') upper.push_back(AsciiUpper(c));
  }
  return upper == "UTF8";
}

}  // namespace

std::string ShownText(std::string_view text, bool utf8) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Code page 437 draws a glyph for every byte, but a terminal takes those
    // below 32 and 127 as controls.
    if (byte < 32 || byte == 127 || (byte >= 128 && !utf8)) {
      shown += '?';
    } else {
      shown += c;
    }
  }
  // No byte of the upper half becomes a C1 control: each is a letter, sign
  // or drawing character.
  return utf8 ? Cp437ToUtf8(shown) : shown;
}

bool LocaleIsUtf8() {
  // Asked once, for the list's titles: everything else runs in "C".
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const bool utf8 = NamesUtf8(nl_langinfo(CODESET));
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

std::string ListConference(RunState& state, bool utf8Titles) {
  LabelScope label(200);
  // The run's own steps: a list reads what a run would read.
  OpenConfiguration(state);
  ReadConfiguration(state);

  label.Set(300);
  std::vector<ArticleEntry> entries = FindArticleEntries(state.Config.TextFileSpec);
  if (state.NewestFirst) {
    OrderNewestFirst(entries);
  } else {
    OrderByDateText(entries);
  }
  const NewsConfig& config = state.Config;
  std::string list;
  for (const std::string_view suffix : kNewsFileSuffixes) {
    list += ShownText(config.OutputPath + config.ConferenceName + std::string(suffix), utf8Titles) +
            "\n";
  }
  for (const ArticleEntry& entry : entries) {
    // The name as the sorted list holds it, blank-filled.
    std::string name = entry.Name;
    if (name.size() < kListNameWidth) name.resize(kListNameWidth, ' ');
    const ArticleTitle title = ReadArticleTitle(name, state.Charset);
    std::string charset(CharsetName(title.ReadAs));
    charset.resize(6, ' ');
    list += entry.Date + "  " + ShownText(name, utf8Titles) + "  " + charset + "  " +
            ShownText(title.Text, utf8Titles) + "\n";
  }
  return list;
}

int ShowConferenceList(RunState& state) {
  RaiseMemoryFailuresWhereTheyArise();
  const bool utf8_titles = LocaleIsUtf8();
  std::string list;
  try {
    list = WithLengthFailure([&] { return ListConference(state, utf8_titles); });
  } catch (const Failure& failure) {
    try {
      CloseAllChannels();
    } catch (const Failure&) {
      // The failure that ended the list is the one to tell.
    }
    WriteWhole(STDERR_FILENO, "quillpost: " + FailureReason(state, failure) + "\n");
    return 1;
  }
  return PrintAnswer(list);
}

}  // namespace qp
