// File names as the system writes them (drive C:, backslash or slash, any
// letter case) and the rules on them: text alone, nothing looked up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp {

/// True when `c` may stand in a part of a file name: neither refused by the
/// name rules nor a separator or a wildcard.
bool IsFileNameCharacter(unsigned char c);

/// One part of a name, to be looked up in the directory before it.
struct NamePart {
  std::string Text;    ///< upper case, as the name rules leave it
  bool Exact = false;  ///< a part of the working directory's path: the host's spelling, as it is
};

/// A name after the name rules.
struct DosName {
  /// Upper case: "C:\..." for a name from the root, else "C:" and the parts
  /// relative to the working directory.
  std::string FullName;
  std::vector<NamePart> Parts;  ///< none: the directory the look-up starts from
  bool FromRoot = false;        ///< the parts start at "/", else at the working directory
  /// False for a name that climbs out of a working directory whose path the
  /// host cannot tell (removed): it names nothing.
  bool Placed = true;
};

/// Applies the name rules to `name`: 52 for an empty name, 64 for a refused
/// one, 68 for a drive other than C. `*` and `?` are allowed in the last part
/// only when `wildcards` is set. A name relative to the working directory
/// stays relative; only a ".." that climbs out of it asks the host where
/// that directory is, as the parts from the root.
DosName ParseFileName(std::string_view name, bool wildcards = false);

/// The FullName that ParseFileName gives `name`.
std::string NormalisedFileName(std::string_view name);

}  // namespace qp
