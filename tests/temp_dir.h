// A private temporary directory for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file.h"

namespace lumivale::test_support {

class TempDir {
 public:
  // The directory is created at once, only this user may enter it, and its name is `prefix`
  // followed by random characters, so tests running side by side never share one.
  explicit TempDir(std::string_view prefix = "lumivale-test-")
      : path_(platform::make_private_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lumivale::test_support
