// The channel each of the program's files is opened on. Every routine that
// opens a file takes its number from here.
#pragma once

namespace qp {

inline constexpr int ConfigChannel = 1;   ///< the configuration file
inline constexpr int NewsChannel = 2;     ///< the news file being written
inline constexpr int ArticleChannel = 3;  ///< the article text file being copied
inline constexpr int ListChannel = 4;     ///< the work list, later the sorted list
inline constexpr int LogChannel = 5;      ///< the session log
inline constexpr int SpareChannel = 6;    ///< opened by nothing; Finish closes it all the same

}  // namespace qp
