// The channel each of the program's files is opened on. Every routine that
// opens a file takes its number from here.
#pragma once

namespace qp {

inline constexpr int kConfigChannel = 1;      ///< the configuration file
inline constexpr int kNewsChannel = 2;        ///< the news file being written
inline constexpr int kArticleChannel = 3;     ///< the article text file being copied
inline constexpr int kListChannel = 4;        ///< the work list, later the sorted list
inline constexpr int kLogChannel = 5;         ///< the session log
inline constexpr int kSpareChannel = 6;       ///< opened by nothing; Finish closes it all the same
inline constexpr int kSecondNewsChannel = 7;  ///< a second news file written beside the first

}  // namespace qp
