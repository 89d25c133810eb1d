/*
 * Builds the two fixed answers of the command line as whole strings and leaves the printing to the
 * caller. Neither function reads RunState or touches the screen, the log or a channel, so both can
 * answer before a run is set up. Each text ends with its own line end.
 */
#include "run/usage.h"

namespace qp {

std::string UsageText() {
  return "Usage: quillpost [OPTION]... CONFIGFILE\n"
         "Builds a conference's three news files from its article texts, in the\n"
         "current directory.\n"
         "\n"
         "CONFIGFILE holds nine fields, one per line (or separated by commas):\n"
         "  1 Headline        centred in every article banner\n"
         "  2 ConferenceName  base of the news file names\n"
         "  3 OutputPath      put in front of the news file names, e.g. NEWS\\\n"
         "  4 TextFileSpec    wildcard of the article files, e.g. *.TXT\n"
         "  5 TopLine         first line of every article block\n"
         "  6 BottomLine      last line of every article block\n"
         "  7 FrameColour     ANSI colour of the banner frame, e.g. 0;36m\n"
         "  8 HeadingColour   ANSI colour of the banner texts, e.g. 1;37;44m\n"
         "  9 BodyColour      ANSI colour of the article text, e.g. 0;37m\n"
         "\n"
         "Writes OutputPath + ConferenceName + G.NWS, .NWS and C.NWS, and appends\n"
         "to the session log QUILPOST.LOG in the current directory.\n"
         "\n"
         "Options, anywhere up to a -- that ends them (a long name may be cut short\n"
         "where no other begins so, a value may be the next argument):\n"
         "      --input-charset=auto|cp437|utf-8|utf-16|cp1252\n"
         "                     how the configuration and the articles are read\n"
         "                     (windows-1252, latin1 and iso-8859-1 name cp1252);\n"
         "                     what is not code page 437 is translated to it.\n"
         "                     auto (the default) judges each file alone: by its\n"
         "                     byte order mark, else as UTF-8, Windows-1252 or\n"
         "                     code page 437 as its bytes read best, code page 437\n"
         "                     for art and where in doubt\n"
         "      --newest-first the articles newest first by file date and time,\n"
         "                     across years (the default: by the date's text,\n"
         "                     MM-DD-YYYY, greatest first)\n"
         "      --list         write nothing: show the news files and the articles,\n"
         "                     in order, with their dates, charsets and titles\n"
         "      --wait=SECONDS how long a run waits for another run of the same\n"
         "                     conference to end before it fails (default 600)\n"
         "  -h, --help         show this text and exit\n"
         "      --version      show the version and exit\n"
         "\n"
         "The manual: man quillpost\n";
}

// Starting from a std::string makes each + append text; two plain literals cannot be added to each
// other.
std::string VersionText() { return std::string("quillpost ") + QUILLPOST_VERSION + "\n"; }

}  // namespace qp
