// A scratch directory that a test works in: created empty, made the current
// directory, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

// The tests that work in a scratch directory write their files, and see
// them as a listing does, with it.
#include "support/write_file.h"

namespace qp::test {

/// Makes a fresh directory the current one for the lifetime of the object.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

/// The whole contents of `name`; fails the test when it cannot be read.
std::string ReadFile(const std::filesystem::path& name);

}  // namespace qp::test
