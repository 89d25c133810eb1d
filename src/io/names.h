// File names as the system writes them (drive C:, backslash or slash, any
// letter case) turned into host paths. Internal to the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace qp {

/// A name after the name rules and its lookup on the host.
struct ResolvedName {
  std::string FullName;       ///< normalised: upper case, absolute, "C:\..." form
  std::string HostDirectory;  ///< host path of the directory part; empty when it does not exist
  std::string LastPart;       ///< last part of the normalised name (a wildcard pattern when allowed)
  std::string HostPath;       ///< existing case-insensitive match, else HostDirectory + "/" + LastPart
  bool DirectoryFound = false;
};

/// Applies the name rules to `name` and looks it up: 52 for an empty name, 64
/// for a refused one, 68 for a drive other than C. `*` and `?` are allowed in
/// the last part only when `wildcards` is set. A missing directory part is
/// not a failure here: DirectoryFound is false.
ResolvedName ResolveName(std::string_view name, bool wildcards = false);

}  // namespace qp
