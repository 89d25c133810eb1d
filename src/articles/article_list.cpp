#include "articles/article_list.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "articles/find.h"
#include "io/channel_numbers.h"
#include "io/channels.h"
#include "io/command.h"
#include "io/descriptors.h"
#include "io/failure.h"
#include "io/own_files.h"

namespace qp {
namespace {

constexpr std::string_view WorkListName = "QUILPOST.WRK";
constexpr std::string_view SortedListName = "QUILPOST.DAT";
constexpr std::string_view SortFilter = "SORT";
// Descending, from the date in column 15.
const std::vector<std::string> SortArguments = {"SORT", "/R", "/+15"};
constexpr std::string_view Quote = "\"";

// The names the listing gave, with what it saw of each, by name.
std::vector<std::pair<std::string, FileIdentity>> g_listed;

void NoteListed(const std::string& name) { g_listed.emplace_back(name, LastFoundIdentity()); }

// One work-list line: the quoted name padded to column 13, the quoted date.
void PrintListLine(const std::string& name, const std::string& date) {
  PrintText(ListChannel, Quote);
  PrintText(ListChannel, name);
  TabTo(ListChannel, 14);
  PrintText(ListChannel, Quote);
  PrintText(ListChannel, Quote);
  PrintText(ListChannel, date);
  PrintText(ListChannel, Quote);
  EndLine(ListChannel);
}

}  // namespace

void BuildArticleList(std::string_view wildcard) {
  LabelScope scope(7000);
  g_listed.clear();
  // The work files are always the run's own: a link, pipe or stale file of
  // the name, in any letter case, would be written through or read back.
  OpenFreshChannel(ListChannel, WorkListName);
  const std::string pattern(wildcard);
  FindRecord record(FindRecordSize, ' ');
  SearchStatus status = SearchFound;
  FindFirstEntry(record, pattern, 0, status);
  // Without a descriptor to list with, the run cannot tell whether any file matches.
  if (status == SearchNoHandle) RaiseFailure(67);
  if (status != SearchFound) RaiseFailure(99);
  NoteListed(EntryName(record));
  PrintListLine(EntryName(record), EntryDate(record));

  for (;;) {
    scope.Set(7010);
    FindNextEntry(record, status);
    const std::string name = EntryName(record);
    const std::string date = EntryDate(record);
    if (status == SearchNoHandle) RaiseFailure(67);
    if (status != SearchFound) break;
    NoteListed(name);
    scope.Set(7020);
    PrintListLine(name, date);
  }

  scope.Set(7030);
  CloseChannels({ListChannel});
  std::sort(g_listed.begin(), g_listed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::string filter = FilterPath(SortFilter);
  // The filter gets both files as descriptors: no name is opened again
  // between the run making them and the filter using them.
  const HeldDescriptor work(OpenOwnFileForReading(WorkListName));
  const int sorted = MakeOwnFile(SortedListName);
  if (RunFilter(filter, SortArguments, work.Fd, sorted) != 0) RaiseFailure(57);
  DeleteOwnFile(WorkListName);
}

const FileIdentity* FindListedArticle(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const auto at = std::lower_bound(g_listed.begin(), g_listed.end(), name,
                                   [](const std::pair<std::string, FileIdentity>& entry,
                                      std::string_view wanted) { return entry.first < wanted; });
  if (at == g_listed.end() || at->first != name) return nullptr;
  return &at->second;
}

}  // namespace qp
