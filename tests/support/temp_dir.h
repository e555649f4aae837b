// A fresh private directory (mkdtemp under the system's temporary directory), removed with its
// content when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vask::test_support {

class TempDir {
 public:
  // `prefix` names the test in the directory's name, which helps when one is left behind.
  explicit TempDir(std::string_view prefix = "vask-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vask::test_support
