// The name rules (ParseFileName) and the look-up (LookUpName) on fuzz names,
// in a scratch directory that holds a few files and directories to find.
//
// Input: one byte of switches (bit 0 wildcards allowed, bit 1 the look-up,
// bit 2 with its cases ranked), then the name.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/base/failure.h"
#include "io/files/lookup.h"
#include "io/files/names.h"
#include "support/write_file.h"

namespace {

struct Switches {
  bool Wildcards = false;
  bool LookUp = false;
  bool RankCases = false;
};

// What a name came to: its parsed form, and where its look-up ended.
struct Outcome {
  qp::DosName Parsed;
  int LookedUp = 0;  // the look-up's result
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;  // of the directory the last part lies in
  std::string LastPart;     // as the look-up spells it
};

std::optional<Outcome> Resolve(std::string_view name, const Switches& switches, int& code) {
  try {
    Outcome outcome;
    outcome.Parsed = qp::ParseFileName(name, switches.Wildcards && !switches.LookUp);
    if (switches.LookUp) {
      qp::FoundName found;
      found.Rules.RankCases = switches.RankCases;
      outcome.LookedUp = qp::LookUpName(outcome.Parsed, found);
      if (outcome.LookedUp == 0) {
        qp::MatchLastPart(found);
        qp::HostFileInfo info;
        qp::fuzz::Check(qp::CurrentHost().StatAt(found.At, "", info, true) == 0 && info.IsDirectory,
                        "the directory found is no directory", std::string(name));
        outcome.Device = info.Device;
        outcome.Inode = info.Inode;
        outcome.LastPart = found.Name;
      }
    }
    return outcome;
  } catch (const qp::Failure& failure) {
    code = qp::FailureNumber(failure.Code);
    return std::nullopt;
  }
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// How far the name's own parts climb above the directory it starts from:
// 0 when it never leaves it.
int Climb(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  int depth = 0;
  int lowest = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && name[end] != '\\' && name[end] != '/') ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      lowest = std::min(lowest, --depth);
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return -lowest;
}

bool IsAbsolute(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  return !name.empty() && (name[0] == '\\' || name[0] == '/');
}

void CheckResolved(std::string_view name, const Switches& switches, const std::string& scratch,
                   const Outcome& outcome) {
  const std::string& full = outcome.Parsed.FullName;
  qp::fuzz::Check(full == qp::fuzz::UpperCase(full), "the full name holds a lower-case letter",
                  full);
  qp::fuzz::Check(full.compare(0, 2, "C:") == 0, "the full name is not on drive C", full);
  const bool relative = !IsAbsolute(name) && Climb(name) == 0;
  qp::fuzz::Check(relative != outcome.Parsed.FromRoot,
                  "a relative name left its directory, or another stayed in it", full);
  std::string_view rest = std::string_view(full).substr(2);
  if (!relative) {
    qp::fuzz::Check(!rest.empty() && rest[0] == '\\', "an absolute full name without its root",
                    full);
    rest.remove_prefix(1);
  }
  std::vector<std::string> parts;
  if (!rest.empty()) parts = Split(rest, '\\');
  qp::fuzz::Check(parts.size() == outcome.Parsed.Parts.size(),
                  "the parts to look up are not the full name's", full);
  // The parts taken from the current directory are the host's, whatever
  // characters they hold.
  std::size_t from_directory = 0;
  if (!relative && !IsAbsolute(name)) {
    const std::size_t depth = Split(scratch, '/').size() - 1;
    const auto climb = static_cast<std::size_t>(Climb(name));
    from_directory = climb < depth ? depth - climb : 0;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    qp::fuzz::Check(!part.empty() && part != "." && part != "..",
                    "the full name holds an empty, . or .. part", full);
    qp::fuzz::Check(i >= outcome.Parsed.Parts.size() ||
                        qp::fuzz::UpperCase(outcome.Parsed.Parts[i].Text) == part,
                    "a part to look up is not the full name's", full);
    if (i < from_directory) continue;
    for (const char c : part) {
      const bool wildcard = c == '*' || c == '?';
      qp::fuzz::Check(
          qp::IsFileNameCharacter(static_cast<unsigned char>(c)) ||
              (wildcard && switches.Wildcards && !switches.LookUp && i + 1 == parts.size()),
          "the full name holds a character that names refuse", full);
    }
  }
  if (switches.LookUp && outcome.LookedUp == 0 && !parts.empty()) {
    qp::fuzz::Check(qp::fuzz::UpperCase(outcome.LastPart) == parts.back(),
                    "the last part found is not the full name's", outcome.LastPart);
  }
  if (switches.LookUp && relative && outcome.LookedUp == 0) {
    // A name below the current directory is found below it.
    struct stat below {};
    qp::fuzz::Check(stat(scratch.c_str(), &below) == 0, "the scratch directory is gone", scratch);
    qp::fuzz::Check(parts.size() > 1 || outcome.Inode == below.st_ino,
                    "a name of the current directory was found elsewhere", full);
  }
}

bool SameResult(const std::optional<Outcome>& a, int codeA, const std::optional<Outcome>& b,
                int codeB) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return codeA == codeB;
  return a->Parsed.FullName == b->Parsed.FullName && a->LookedUp == b->LookedUp &&
         a->Device == b->Device && a->Inode == b->Inode && a->LastPart == b->LastPart;
}

void TestOneInput(qp::fuzz::FuzzBytes input) {
  const unsigned char flags = qp::fuzz::TakeByte(input);
  const Switches switches{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
  const std::string_view name = input.Rest;
  const std::string& scratch = qp::fuzz::ScratchPath();

  int code = 0;
  const std::optional<Outcome> resolved = Resolve(name, switches, code);
  if (!resolved) {
    qp::fuzz::CheckCode(code, {52, 64, 68}, name);
  } else {
    CheckResolved(name, switches, scratch, *resolved);
  }

  // Letter case, the separator chosen and blanks at the end change nothing.
  std::string other_separator(name);
  for (char& c : other_separator) {
    if (c == '/') {
      c = '\\';
    } else if (c == '\\') {
      c = '/';
    }
  }
  for (const std::string& same : {qp::fuzz::LowerCase(name), qp::fuzz::UpperCase(name),
                                  other_separator, std::string(name) + "  "}) {
    int same_code = 0;
    const std::optional<Outcome> again = Resolve(same, switches, same_code);
    qp::fuzz::Check(SameResult(resolved, code, again, same_code),
                    "a name resolves otherwise in another spelling", same);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const qp::fuzz::InScratchDirectory scratch_directory;
  // Names to find in several letter cases, a directory and a file that
  // differ in case only, and a nested directory.
  mkdir("Sub", 0755);
  mkdir("Sub/Deeper", 0755);
  mkdir("DATA", 0755);
  qp::test::WriteFile("data", "");
  qp::test::WriteFile("Mixed.Txt", "");
  qp::test::WriteFile("Sub/Inner.txt", "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return qp::fuzz::TestInScratchDirectory(bytes, size, TestOneInput);
}
