// File names as the system writes them (drive C:, backslash or slash, any
// letter case) turned into host paths, and the characters a name may hold.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace qp {

/// True when `c` may stand in a part of a file name: neither refused by the
/// name rules nor a separator or a wildcard.
bool IsFileNameCharacter(unsigned char c);

/// True when `a` and `b` differ at most in the letter case of a to z.
bool SameIgnoringCase(std::string_view a, std::string_view b);

/// `name` in the host directory `directory`; "" and "." stand for the current
/// one, which a relative path names by itself.
std::string JoinHostPath(const std::string& directory, const std::string& name);

/// A name after the name rules and its lookup on the host.
struct ResolvedName {
  std::string FullName;  ///< normalised: upper case, "C:\..." (ResolveFileName: maybe relative)
  std::string HostDirectory;  ///< host path of the directory part; empty when it does not exist
  std::string LastPart;  ///< last part of the normalised name (a wildcard pattern when allowed)
  std::string HostPath;  ///< existing case-insensitive match, else HostDirectory + "/" + LastPart
  bool DirectoryFound = false;
  /// Why DirectoryFound is false: ELOOP when a directory part is a loop of
  /// links, else ENOENT.
  int MissingReason = ENOENT;
};

/// Applies the name rules to `name` and looks it up: 52 for an empty name, 64
/// for a refused one, 68 for a drive other than C. `*` and `?` are allowed in
/// the last part only when `wildcards` is set. A missing directory part is
/// not a failure here: DirectoryFound is false.
ResolvedName ResolveName(std::string_view name, bool wildcards = false);

/// As ResolveName without wildcards, for opening one file. A name relative to
/// the current directory stays relative, so the host need not say where that
/// directory is: the host paths are relative to "." (HostDirectory "." for the
/// directory itself) and FullName is "C:" and the relative parts. A ".." that
/// climbs out of the current directory resolves as ResolveName does. With
/// `exactLastPart` the last part is not looked up: HostPath ends in it as
/// normalised, the spelling that a look-up tries first. A `trusted` look-up,
/// for a file the run writes or takes its orders from, takes among names
/// that differ only in letter case the one of the run's user or root first,
/// then the directory owner's, and only then the first in byte order.
ResolvedName ResolveFileName(std::string_view name, bool exactLastPart = false,
                             bool trusted = false);

/// The host path that RememberHostPath kept for `spelled` (a SpelledFileName),
/// while the directory it lies in has not changed since (one status call);
/// empty when there is none or it no longer holds.
std::string RememberedHostPath(const std::string& spelled);

/// Keeps `found`, what ResolveFileName has just found for a name whose
/// spelling `spelled` is missing, for RememberedHostPath; only when its
/// directory was looked up by its listing and is spelled as the host spells it.
void RememberHostPath(const std::string& spelled, const ResolvedName& found);

/// The FullName that ResolveFileName gives `name`, after the same checks,
/// with nothing looked up.
std::string NormalisedFileName(std::string_view name);

/// The host path of `name` with every part spelled as the name rules leave
/// it, nothing looked up: the spelling that every look-up tries first, so a
/// file opened through it is the one that ResolveFileName would find. The
/// checks are those of ResolveFileName; empty when the host cannot say
/// where the current directory is.
std::string SpelledFileName(std::string_view name);

}  // namespace qp
