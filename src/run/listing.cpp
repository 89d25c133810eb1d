#include "run/listing.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "articles/article_order.h"
#include "io/channel_numbers.h"
#include "io/channels.h"
#include "io/charset.h"
#include "io/failure.h"
#include "io/host.h"
#include "news/body.h"
#include "run/handler.h"

namespace qp {
namespace {

void WriteAll(int fd, std::string_view bytes) {
  Host& host = CurrentHost();
  while (!bytes.empty()) {
    const long written = host.Write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool NamesUtf8(std::string_view codeset) {
  std::string upper;
  for (const char c : codeset) {
    if (c != '-') upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return upper == "UTF8";
}

}  // namespace

bool LocaleIsUtf8() {
  // Asked once, for the list's titles: everything else runs in "C".
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const bool utf8 = NamesUtf8(nl_langinfo(CODESET));
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

std::string ListConference(RunState& state, bool utf8Titles) {
  LabelScope label(200);
  const std::string tail = GetCommandTail(state.Arguments);
  if (tail.empty()) RaiseFailure(FailureCode::IllegalFunctionCall);
  state.ConfigFileName = tail.substr(1);
  OpenChannel(kConfigChannel, state.ConfigFileName, ChannelMode::Input);
  const InputCharset config_charset = DecideChannelCharset(kConfigChannel, state.Charset);
  ReadNewsConfig(kConfigChannel, state.Config);
  CloseChannels({kConfigChannel});
  TranslateNewsConfig(state.Config, config_charset);

  label.Set(300);
  std::vector<ArticleEntry> entries = FindArticleEntries(state.Config.TextFileSpec);
  if (state.NewestFirst) {
    OrderNewestFirst(entries);
  } else {
    OrderByDateText(entries);
  }
  const NewsConfig& config = state.Config;
  std::string list;
  for (const std::string_view suffix : {"G.NWS", ".NWS", "C.NWS"}) {
    list += config.OutputPath + config.ConferenceName + std::string(suffix) + "\n";
  }
  for (const ArticleEntry& entry : entries) {
    // The name as the sorted list holds it, blank-filled to 12.
    std::string name = entry.Name;
    if (name.size() < 12) name.resize(12, ' ');
    const std::string title = ReadArticleTitle(name, state.Charset);
    list += entry.Date + "  " + name + "  " + (utf8Titles ? Cp437ToUtf8(title) : title) + "\n";
  }
  return list;
}

int ShowConferenceList(RunState& state) {
  RaiseMemoryFailuresWhereTheyArise();
  const bool utf8_titles = LocaleIsUtf8();
  std::string list;
  try {
    try {
      list = ListConference(state, utf8_titles);
    } catch (const std::length_error&) {
      throw Failure{FailureCode::OutOfStringSpace, CurrentLabel(), CurrentModule()};
    }
  } catch (const Failure& failure) {
    try {
      CloseAllChannels();
    } catch (const Failure&) {
      // The failure that ended the list is the one to tell.
    }
    WriteAll(STDERR_FILENO, "quillpost: " + FailureReason(state, failure) + "\n");
    return 1;
  }
  WriteAll(STDOUT_FILENO, list);
  return 0;
}

}  // namespace qp
