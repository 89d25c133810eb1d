// The directory search (FindFirstEntry, FindNextEntry) over a scratch
// directory whose entries the fuzz bytes name.
//
// Input: the attribute mask byte, then host names separated by '/' up to a
// NUL (a name that begins with 0x01 is made a directory), then the wildcard.
// A directory SUB with two files is always there.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "articles/find.h"
#include "fuzz_support.h"
#include "io/files/files.h"
#include "support/write_file.h"

namespace {

constexpr std::size_t kWildcardLimit = 79;

struct Listed {
  std::string Name;
  std::int16_t Attribute = 0;
  bool operator==(const Listed&) const = default;
};

bool IsShortPart(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most;
}

// A wildcard's last part of NAME.EXT size, which cutting to 8 and 3 leaves
// as it is.
bool FitsWithoutCutting(std::string_view pattern) {
  const std::size_t dot = pattern.find('.');
  if (dot == std::string_view::npos) return IsShortPart(pattern, 8);
  const std::string_view extension = pattern.substr(dot + 1);
  return IsShortPart(pattern.substr(0, dot), 8) && extension.size() <= 3 &&
         extension.find('.') == std::string_view::npos;
}

// The NAME.EXT form of the names a search lists, written from the rule (1 to
// 8 characters, optionally a dot and 1 to 3 more, none of the refused ones)
// rather than from the search's code: each byte becomes its class, a name
// character 'a', the dot '.' or anything else 'x', and the classes must
// spell the form.
bool IsShortName(std::string_view name) {
  constexpr std::string_view kRefused = "\"*+,/:;<=>?[\\]|";
  std::string classes;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '.') {
      classes += '.';
    } else if (byte > ' ' && byte < 127 && kRefused.find(c) == std::string_view::npos) {
      classes += 'a';
    } else {
      classes += 'x';
    }
  }
  static const std::regex form("a{1,8}(\\.a{1,3})?");
  return std::regex_match(classes, form);
}

// Every entry of one search, checking the record and the statuses on the way.
std::vector<Listed> Search(std::string_view wildcard, qp::SearchAttributes mask) {
  qp::FindRecord record(qp::kFindRecordSize, ' ');
  qp::SearchStatus status{-1};
  qp::FindFirstEntry(record, wildcard, mask, status);
  std::vector<Listed> listed;
  qp::fuzz::Check(status == qp::SearchStatus::Found || status == qp::SearchStatus::NoMatch ||
                      status == qp::SearchStatus::NoPath,
                  "a search of a scratch directory began with a device status",
                  std::string(wildcard));
  while (status == qp::SearchStatus::Found) {
    listed.push_back({qp::EntryName(record), qp::EntryAttribute(record)});
    qp::fuzz::Check(listed.size() <= 300, "the search does not end", std::string(wildcard));
    qp::FindNextEntry(record, status);
    qp::fuzz::Check(status == qp::SearchStatus::Found || status == qp::SearchStatus::NoMore,
                    "a search went on with a status other than found or no more");
  }
  qp::fuzz::Check(record.size() == qp::kFindRecordSize, "the record changed its length");
  qp::fuzz::Check(record.find_first_not_of(' ', 43) == std::string::npos,
                  "the search wrote behind the entry's name", record.substr(43));
  if (status == qp::SearchStatus::NoMore) {
    qp::FindNextEntry(record, status);
    qp::fuzz::Check(status == qp::SearchStatus::NoMore, "a finished search found more");
  }
  return listed;
}

void TestOneInput(qp::fuzz::FuzzBytes input) {
  const auto mask = static_cast<qp::SearchAttributes>(qp::fuzz::TakeByte(input));
  const std::string_view names = qp::fuzz::TakeUntil(input, '\0');
  const std::string wildcard(input.Rest);

  qp::fuzz::ClearScratchDirectory();
  mkdir("SUB", 0755);
  qp::test::WriteFile("SUB/IN.TXT", "x");
  qp::test::WriteFile("SUB/in2.txt", "y");
  std::set<std::string> here = {"SUB"};
  qp::fuzz::FuzzBytes list{names};
  while (!list.Rest.empty()) {
    std::string name(qp::fuzz::TakeUntil(list, '/'));
    const bool directory = !name.empty() && name[0] == '\x01';
    if (directory) name.erase(0, 1);
    if (name.empty() || name == "." || name == ".." || name.size() > 40 || here.count(name)) {
      continue;
    }
    if (directory) {
      mkdir(name.c_str(), 0755);
    } else {
      qp::test::WriteFile(name, "");
    }
    here.insert(name);
  }

  const std::vector<Listed> listed = Search(wildcard, mask);
  qp::fuzz::Check(qp::KeptSearchListings() == 0, "a finished search still keeps its listing");

  const std::size_t split = wildcard.find_last_of("\\/");
  const bool in_here = split == std::string::npos && wildcard.find(':') == std::string::npos &&
                       wildcard.find('\0') == std::string::npos &&
                       wildcard.size() <= kWildcardLimit;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string& name = listed[i].Name;
    qp::fuzz::Check(IsShortName(name) && name == qp::fuzz::UpperCase(name),
                    "a listed name is not an upper-case NAME.EXT", name);
    qp::fuzz::Check(i == 0 || listed[i - 1].Name < name, "the names are not listed in order, once",
                    name);
    qp::fuzz::Check((listed[i].Attribute & ~(mask | 0x21)) == 0,
                    "an entry that the mask leaves out was listed", name);
    if (in_here) {
      qp::fuzz::Check(
          std::any_of(here.begin(), here.end(),
                      [&](const std::string& h) { return qp::fuzz::UpperCase(h) == name; }),
          "a listed name is none of the directory's", name);
      if (FitsWithoutCutting(wildcard)) {
        qp::fuzz::Check(qp::MatchesWildcard(name, wildcard), "a listed name does not match",
                        name + " ~ " + wildcard);
      }
    }
  }
  // Every plain file that matches is listed, when no other entry shares its
  // name in another letter case.
  if (in_here && FitsWithoutCutting(wildcard)) {
    for (const std::string& h : here) {
      const std::string upper = qp::fuzz::UpperCase(h);
      if (!IsShortName(h) || h == "SUB" || !qp::MatchesWildcard(upper, wildcard)) continue;
      if (std::count_if(here.begin(), here.end(), [&](const std::string& other) {
            return qp::fuzz::UpperCase(other) == upper;
          }) != 1) {
        continue;
      }
      struct stat info {};
      if (stat(h.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      qp::fuzz::Check(std::any_of(listed.begin(), listed.end(),
                                  [&](const Listed& l) { return l.Name == upper; }),
                      "a matching file was not listed", h + " ~ " + wildcard);
    }
  }

  // The search takes the wildcard up to a NUL and its first 79 characters.
  const std::string cut = wildcard.substr(0, std::min(wildcard.find('\0'), kWildcardLimit));
  if (cut != wildcard) {
    qp::fuzz::Check(Search(cut, mask) == listed, "the cut wildcard lists otherwise", wildcard);
  }

  // A wider mask lists more, never less; two searches on their own records
  // run side by side as they run one after the other.
  const qp::SearchAttributes wide =
      mask | qp::AttributeHidden | qp::AttributeSystem | qp::AttributeDirectory;
  const std::vector<Listed> wider = Search(wildcard, wide);
  for (const Listed& entry : listed) {
    qp::fuzz::Check(std::find(wider.begin(), wider.end(), entry) != wider.end(),
                    "a wider mask lost an entry", entry.Name);
  }
  qp::FindRecord a(qp::kFindRecordSize, ' ');
  qp::FindRecord b(qp::kFindRecordSize, ' ');
  qp::SearchStatus status_a{-1};
  qp::SearchStatus status_b{-1};
  std::vector<Listed> side_a;
  std::vector<Listed> side_b;
  qp::FindFirstEntry(a, wildcard, mask, status_a);
  qp::FindFirstEntry(b, wildcard, wide, status_b);
  while (status_a == qp::SearchStatus::Found || status_b == qp::SearchStatus::Found) {
    if (status_a == qp::SearchStatus::Found) {
      side_a.push_back({qp::EntryName(a), qp::EntryAttribute(a)});
      qp::FindNextEntry(a, status_a);
    }
    if (status_b == qp::SearchStatus::Found) {
      side_b.push_back({qp::EntryName(b), qp::EntryAttribute(b)});
      qp::FindNextEntry(b, status_b);
    }
  }
  qp::fuzz::Check(side_a == listed && side_b == wider,
                  "two searches side by side disturbed each other");
  qp::fuzz::Check(qp::KeptSearchListings() == 0, "finished searches still keep their listings");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qp::fuzz::MakeScratchDirectory(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return qp::fuzz::TestInScratchDirectory(bytes, size, TestOneInput);
}
