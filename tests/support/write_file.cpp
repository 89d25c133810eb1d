#include "support/write_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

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
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return FileIdentity{};
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace qp::test
