// The sorted article list: work list, SORT command, sorted list.
#pragma once

#include <string_view>

namespace qp {

/// Lists the files that `wildcard` matches into QUILPOST.WRK, sorts it into
/// QUILPOST.DAT (newest date text first) by the program's own SORT filter,
/// its standard input and output the two files as the run made them, and
/// deletes the work list. Fails with 99 at label 7000 when nothing matches.
void BuildArticleList(std::string_view wildcard);

}  // namespace qp
