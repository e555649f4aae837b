/*
 * Creates a uniquely named directory through mkdtemp under the system temporary directory,
 * throwing with the errno text when that fails, and removes it recursively on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vask::test_support {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Removal errors are ignored rather than thrown.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vask::test_support
