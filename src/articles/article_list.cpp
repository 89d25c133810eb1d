#include "articles/article_list.h"

#include <string>

#include "articles/find.h"
#include "io/channel_numbers.h"
#include "io/channels.h"
#include "io/command.h"
#include "io/failure.h"
#include "io/files.h"
#include "io/own_files.h"

namespace qp {
namespace {

constexpr std::string_view WorkListName = "QUILPOST.WRK";
constexpr std::string_view SortedListName = "QUILPOST.DAT";
constexpr std::string_view SortFilter = "SORT";
constexpr std::string_view SortCommand = "SORT /R /+15 < QUILPOST.WRK > QUILPOST.DAT";
constexpr std::string_view Quote = "\"";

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
  // The work files are always the run's own: a link, pipe or stale file of
  // the name, in any letter case, would be written through or read back.
  OpenFreshChannel(ListChannel, WorkListName);
  const std::string pattern(wildcard);
  FindRecord record(FindRecordSize, ' ');
  SearchStatus status = SearchFound;
  FindFirstEntry(record, pattern, 0, status);
  if (status != SearchFound) RaiseFailure(99);
  PrintListLine(EntryName(record), EntryDate(record));

  for (;;) {
    scope.Set(7010);
    FindNextEntry(record, status);
    const std::string name = EntryName(record);
    const std::string date = EntryDate(record);
    if (status != SearchFound) break;
    scope.Set(7020);
    PrintListLine(name, date);
  }

  scope.Set(7030);
  CloseChannels({ListChannel});
  CheckFilter(SortFilter);
  // The command's redirection then writes into the file made here.
  OpenFreshChannel(ListChannel, SortedListName);
  CloseChannels({ListChannel});
  if (RunCommand(SortCommand) != 0) RaiseFailure(57);
  DeleteFiles(WorkListName);
}

}  // namespace qp
