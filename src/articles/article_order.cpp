#include "articles/article_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "articles/find.h"
#include "io/base/failure.h"
#include "io/channels/channel_numbers.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "sort/sort.h"

namespace qp {
namespace {

std::uint32_t ReadWord(const FindRecord& record, std::size_t offset) {
  return static_cast<unsigned char>(record[offset]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(record[offset + 1])) << 8;
}

ArticleEntry EntryOf(const FindRecord& record) {
  return {EntryName(record), EntryDate(record),
          ReadWord(record, kFindDateOffset) << 16 | ReadWord(record, kFindTimeOffset),
          LastFoundIdentity()};
}

// A name the last listing gave, with what it saw of its file; fixed room,
// as a directory of many thousand articles lists as many of these.
struct ListedArticle {
  std::array<char, 13> Name{};  // NUL-ended NAME.EXT
  bool LowerCaseName = false;   // in the padding after the name
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ChangeTimeNs = 0;
};
std::vector<ListedArticle> g_listed;

// Where each name of the listing lies in it, looked up by a hash of the
// name: one probe of memory for most, where a search of the sorted names
// would miss the cache at each of its steps. A power of two slots, at least
// twice as many as names; kNoArticle in those that hold none.
constexpr std::uint32_t kNoArticle = UINT32_MAX;
std::vector<std::uint32_t> g_slots;

std::size_t SlotOf(const decltype(ListedArticle::Name)& name, std::size_t slots) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::memcpy(&head, name.data(), 8);
  std::memcpy(&tail, name.data() + name.size() - 8, 8);
  std::uint64_t hash = (head ^ tail * 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u;
  hash ^= hash >> 31;
  return static_cast<std::size_t>(hash) & (slots - 1);
}

void IndexListed() {
  std::size_t slots = 16;
  while (slots < 2 * g_listed.size()) slots *= 2;
  g_slots.assign(slots, kNoArticle);
  for (std::uint32_t at = 0; at < g_listed.size(); ++at) {
    // Of names alike, the first in the sorted list is the one found.
    for (std::size_t slot = SlotOf(g_listed[at].Name, slots);; slot = (slot + 1) & (slots - 1)) {
      if (g_slots[slot] == kNoArticle) {
        g_slots[slot] = at;
        break;
      }
      if (g_listed[g_slots[slot]].Name == g_listed[at].Name) break;
    }
  }
}

// One line of the lists, on a channel or into a text.
template <typename Out>
void PrintListLine(Out& out, const ArticleEntry& entry) {
  constexpr std::string_view kQuote = "\"";
  PrintText(out, kQuote);
  PrintText(out, entry.Name);
  TabTo(out, 14);
  PrintText(out, kQuote);
  PrintText(out, kQuote);
  PrintText(out, entry.Date);
  PrintText(out, kQuote);
  EndLine(out);
}

}  // namespace

void ListArticleEntries(std::string_view wildcard,
                        const std::function<void(const ArticleEntry&)>& take) {
  LabelScope scope(7000);
  FindRecord record(kFindRecordSize, ' ');
  SearchStatus status = SearchStatus::Found;
  std::vector<ListedArticle>().swap(g_listed);
  std::vector<std::uint32_t>().swap(g_slots);
  FindFirstEntry(record, std::string(wildcard), 0, status);
  // Room for all at once: a list that grows holds its old and new room together.
  if (status == SearchStatus::Found) g_listed.reserve(1 + RemainingEntries(record));
  for (;;) {
    // Without a descriptor to list with, the run cannot tell whether any file matches.
    if (status == SearchStatus::NoHandle) {
      RaiseFileFailure(FailureCode::TooManyFiles, wildcard, 0);
    }
    if (status != SearchStatus::Found) {
      if (g_listed.empty()) RaiseFailure(FailureCode::NoArticleFile);
      break;
    }
    const ArticleEntry entry = EntryOf(record);
    ListedArticle& listed = g_listed.emplace_back();
    entry.Name.copy(listed.Name.data(), listed.Name.size() - 1);
    listed.LowerCaseName = entry.Identity.LowerCaseName;
    listed.Device = entry.Identity.Device;
    listed.Inode = entry.Identity.Inode;
    listed.Size = entry.Identity.Size;
    listed.ChangeTimeNs = entry.Identity.ChangeTimeNs;
    if (g_listed.size() > 1) scope.Set(7020);
    take(entry);
    scope.Set(7010);
    FindNextEntry(record, status);
  }
  // The names fill their arrays with NULs, which order as a string's end
  // does: the search gives them in this order already.
  const auto before = [](const ListedArticle& a, const ListedArticle& b) {
    return std::memcmp(a.Name.data(), b.Name.data(), a.Name.size()) < 0;
  };
  if (!std::is_sorted(g_listed.begin(), g_listed.end(), before)) {
    std::sort(g_listed.begin(), g_listed.end(), before);
  }
  IndexListed();
}

std::vector<ArticleEntry> FindArticleEntries(std::string_view wildcard) {
  std::vector<ArticleEntry> entries;
  ListArticleEntries(wildcard, [&](const ArticleEntry& entry) { entries.push_back(entry); });
  return entries;
}

std::optional<FileIdentity> FindListedArticle(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // Looked for as the list holds its names, filled with NULs: no name's
  // length is counted on the way.
  decltype(ListedArticle::Name) wanted{};
  if (name.size() >= wanted.size()) return std::nullopt;
  name.copy(wanted.data(), name.size());
  if (g_slots.empty()) return std::nullopt;
  const std::size_t slots = g_slots.size();
  for (std::size_t slot = SlotOf(wanted, slots);; slot = (slot + 1) & (slots - 1)) {
    if (g_slots[slot] == kNoArticle) return std::nullopt;
    const ListedArticle& at = g_listed[g_slots[slot]];
    if (at.Name == wanted) {
      return FileIdentity{at.Device, at.Inode, at.Size, at.ChangeTimeNs, at.LowerCaseName};
    }
  }
}

std::size_t ListedArticleCount() { return g_listed.size(); }

void PrintArticleListLine(int number, const ArticleEntry& entry) { PrintListLine(number, entry); }

void PrintArticleListLine(PrintedText& out, const ArticleEntry& entry) {
  PrintListLine(out, entry);
}

void OrderByDateText(std::vector<ArticleEntry>& entries) {
  // The filter's own order, from the lines the work list would hold; a
  // directory lists each name once, so a line's name finds its entry again.
  PrintedText work_list;
  std::map<std::string, ArticleEntry> by_name;
  for (ArticleEntry& entry : entries) {
    PrintArticleListLine(work_list, entry);
    by_name.emplace(entry.Name, std::move(entry));
  }
  const std::string sorted = SortLines(work_list.Bytes, SortOptions{true, 15});
  entries.clear();
  for (std::size_t start = 0; start < sorted.size();) {
    const std::size_t end = sorted.find('\n', start);
    std::string name = sorted.substr(start + 1, kListNameWidth);
    name.erase(name.find_last_not_of(' ') + 1);
    entries.push_back(std::move(by_name.at(name)));
    start = end == std::string::npos ? sorted.size() : end + 1;
  }
}

void OrderNewestFirst(std::vector<ArticleEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ArticleEntry& a, const ArticleEntry& b) { return a.Stamp > b.Stamp; });
}

void BuildArticleListNewestFirst(std::string_view wildcard) {
  std::vector<ArticleEntry> entries = FindArticleEntries(wildcard);
  LabelScope scope(7030);
  OrderNewestFirst(entries);
  // As the sort step leaves them: a work list of an earlier run is gone,
  // and the sorted list is the run's own file.
  OpenFreshChannel(kListChannel, kWorkListName);
  CloseChannels({kListChannel});
  DeleteOwnFile(kWorkListName);
  OpenFreshChannel(kListChannel, kSortedListName);
  for (const ArticleEntry& entry : entries) PrintArticleListLine(kListChannel, entry);
  CloseChannels({kListChannel});
}

}  // namespace qp
