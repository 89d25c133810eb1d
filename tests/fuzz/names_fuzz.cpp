// The name rules (ResolveName, ResolveFileName) on fuzz names, in a scratch
// directory that holds a few files and directories to find.
//
// Input: one byte of switches (bit 0 wildcards allowed, bit 1 ResolveFileName,
// bit 2 its exact last part), then the name.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/base/failure.h"
#include "io/files/names.h"
#include "support/write_file.h"

namespace {

struct Switches {
  bool Wildcards = false;
  bool FileName = false;
  bool ExactLastPart = false;
};

std::optional<qp::ResolvedName> Resolve(std::string_view name, const Switches& switches,
                                        int& code) {
  try {
    return switches.FileName ? qp::ResolveFileName(name, switches.ExactLastPart)
                             : qp::ResolveName(name, switches.Wildcards);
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

// The host path must say what the full name says: the same parts, in any
// letter case, with no "." or ".." to take it elsewhere.
void CheckPathFollowsName(const qp::ResolvedName& resolved, const std::string& hostPrefix,
                          const std::vector<std::string>& nameParts) {
  const std::string& path = resolved.HostPath;
  qp::fuzz::Check(path.compare(0, hostPrefix.size(), hostPrefix) == 0,
                  "the host path left the directory the name starts from", path);
  std::vector<std::string> host_parts;
  if (path != hostPrefix) {
    const std::size_t skip =
        hostPrefix.empty() || hostPrefix.back() == '/' ? hostPrefix.size() : hostPrefix.size() + 1;
    host_parts = Split(std::string_view(path).substr(skip), '/');
  }
  qp::fuzz::Check(host_parts.size() == nameParts.size(),
                  "the host path has other parts than the full name", path);
  for (std::size_t i = 0; i < host_parts.size(); ++i) {
    const std::string& part = host_parts[i];
    qp::fuzz::Check(!part.empty() && part != "." && part != "..",
                    "the host path holds an empty, . or .. part", path);
    qp::fuzz::Check(qp::fuzz::UpperCase(part) == nameParts[i],
                    "a host part is not the full name's part", path);
  }
}

void CheckResolved(std::string_view name, const Switches& switches, const std::string& scratch,
                   const qp::ResolvedName& resolved) {
  const std::string& full = resolved.FullName;
  qp::fuzz::Check(full == qp::fuzz::UpperCase(full), "the full name holds a lower-case letter",
                  full);
  qp::fuzz::Check(full.compare(0, 2, "C:") == 0, "the full name is not on drive C", full);
  const bool relative = switches.FileName && !IsAbsolute(name) && Climb(name) == 0;
  std::string_view rest = std::string_view(full).substr(2);
  if (!relative) {
    qp::fuzz::Check(!rest.empty() && rest[0] == '\\', "an absolute full name without its root",
                    full);
    rest.remove_prefix(1);
  }
  std::vector<std::string> parts;
  if (!rest.empty()) parts = Split(rest, '\\');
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
    if (i < from_directory) continue;
    for (const char c : part) {
      const bool wildcard = c == '*' || c == '?';
      qp::fuzz::Check(
          qp::IsFileNameCharacter(static_cast<unsigned char>(c)) ||
              (wildcard && switches.Wildcards && !switches.FileName && i + 1 == parts.size()),
          "the full name holds a character that names refuse", full);
    }
  }
  qp::fuzz::Check(resolved.LastPart == (parts.empty() ? "" : parts.back()),
                  "the last part is not the full name's", full);

  if (relative) {
    // Relative names stay relative, below the current directory.
    CheckPathFollowsName(resolved, parts.empty() ? "." : "", parts);
    qp::fuzz::Check(resolved.HostPath.empty() || resolved.HostPath[0] != '/',
                    "a relative name became an absolute host path", resolved.HostPath);
  } else {
    CheckPathFollowsName(resolved, "/", parts);
    if (!IsAbsolute(name) && Climb(name) == 0) {
      qp::fuzz::Check(resolved.HostPath.compare(0, scratch.size(), scratch) == 0,
                      "a name below the current directory resolved outside it", resolved.HostPath);
    }
  }
  if (resolved.DirectoryFound) {
    struct stat info {};
    qp::fuzz::Check(stat(resolved.HostDirectory.c_str(), &info) == 0 && S_ISDIR(info.st_mode),
                    "the directory found is no directory", resolved.HostDirectory);
  } else {
    qp::fuzz::Check(resolved.HostDirectory.empty(), "a directory for a name whose one is missing",
                    resolved.HostDirectory);
  }
}

bool SameResult(const std::optional<qp::ResolvedName>& a, int codeA,
                const std::optional<qp::ResolvedName>& b, int codeB) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return codeA == codeB;
  return a->FullName == b->FullName && a->HostPath == b->HostPath &&
         a->HostDirectory == b->HostDirectory && a->LastPart == b->LastPart &&
         a->DirectoryFound == b->DirectoryFound;
}

void TestOneInput(qp::fuzz::FuzzBytes input) {
  const unsigned char flags = qp::fuzz::TakeByte(input);
  const Switches switches{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
  const std::string_view name = input.Rest;
  const std::string& scratch = qp::fuzz::ScratchPath();

  int code = 0;
  const std::optional<qp::ResolvedName> resolved = Resolve(name, switches, code);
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
    const std::optional<qp::ResolvedName> again = Resolve(same, switches, same_code);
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
