#include "io/files/names.h"

#include <string>
#include <vector>

#include "io/base/ascii.h"
#include "io/base/failure.h"
#include "io/host/host.h"

namespace qp {
namespace {

constexpr std::size_t kLongestName = 129;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsRefused(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case ':':
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// The name after the checks of its characters and drive (52, 64, 68), upper
// case, without its drive.
std::string CheckedName(std::string_view name, bool wildcards) {
  // A refused name is named in the failure's report, as any other.
  const auto refuse = [name](FailureCode code) { RaiseFileFailure(code, name, 0); };
  // Blanks at the end are not part of a name: the sorted list pads its names.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) refuse(FailureCode::BadFileNameOrNumber);
  if (name.size() > kLongestName) refuse(FailureCode::BadFileName);

  std::string text(name);
  for (char& c : text) c = AsciiUpper(c);

  char drive = 'C';
  std::string rest = text;
  if (text.size() >= 2 && text[1] == ':') {
    drive = text[0];
    rest = text.substr(2);
  }
  std::size_t last_start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (IsSeparator(rest[i])) last_start = i + 1;
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsWildcard(c)) {
      if (!wildcards || i < last_start) refuse(FailureCode::BadFileName);
    } else if (IsRefused(static_cast<unsigned char>(c))) {
      refuse(FailureCode::BadFileName);
    }
  }
  if (drive < 'A' || drive > 'Z') refuse(FailureCode::BadFileName);
  if (drive != 'C') refuse(FailureCode::DeviceUnavailable);
  return rest;
}

// The parts of the working directory's host path, as the host spells them;
// false when the host cannot say where that is (it has been removed).
bool AddWorkingDirectory(std::vector<NamePart>& parts) {
  const std::string cwd = CurrentHost().CurrentDirectory();
  if (cwd.empty() || cwd[0] != '/') return false;
  std::size_t start = 0;
  while (start <= cwd.size()) {
    std::size_t end = cwd.find('/', start);
    if (end == std::string::npos) end = cwd.size();
    if (end > start) parts.push_back(NamePart{cwd.substr(start, end - start), true});
    start = end + 1;
  }
  return true;
}

// Adds the parts of `rest` behind `parts`; false when a ".." finds no part
// before it.
bool AddParts(const std::string& rest, std::vector<NamePart>& parts) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view piece = std::string_view(rest).substr(start, end - start);
    if (piece == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(NamePart{std::string(piece), false});
    }
    start = end + 1;
  }
  return true;
}

std::string JoinFullName(const std::vector<NamePart>& parts, std::string full) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) full += '\\';
    for (const char c : parts[i].Text) full += AsciiUpper(c);
  }
  return full;
}

}  // namespace

DosName ParseFileName(std::string_view name, bool wildcards) {
  const std::string rest = CheckedName(name, wildcards);
  DosName parsed;
  const bool absolute = !rest.empty() && IsSeparator(rest[0]);
  // Only a ".." that climbs out of the working directory needs to know
  // where that directory is.
  if (!absolute && AddParts(rest, parsed.Parts)) {
    parsed.FullName = JoinFullName(parsed.Parts, "C:");
    return parsed;
  }
  parsed.Parts.clear();
  parsed.FromRoot = true;
  if (!absolute && !AddWorkingDirectory(parsed.Parts)) {
    // Taking the root instead would reach, and delete, files far from here.
    parsed.Placed = false;
    parsed.FullName = "C:" + rest;
    return parsed;
  }
  if (!AddParts(rest, parsed.Parts)) RaiseFileFailure(FailureCode::BadFileName, name, 0);
  parsed.FullName = JoinFullName(parsed.Parts, "C:\\");
  return parsed;
}

std::string NormalisedFileName(std::string_view name) { return ParseFileName(name).FullName; }

bool IsFileNameCharacter(unsigned char c) {
  return !IsRefused(c) && !IsWildcard(static_cast<char>(c)) && c != '\\' && c != '/';
}

}  // namespace qp
