#include "support/write_file.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "io/host/host.h"

namespace qp::test {

// A throw rather than a test assertion: a fuzz target has none, and a test
// that lacks its fixture must stop where it stands.
void WriteFile(const std::filesystem::path& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + name.string());
}

FileIdentity IdentityOf(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  HostFileInfo info;
  if (CurrentHost().StatAt(kAtWorkingDirectory, name, info, true) != 0) return FileIdentity{};
  return FileIdentity{info.Device, info.Inode, info.Size, info.ChangeTimeNs};
}

}  // namespace qp::test
