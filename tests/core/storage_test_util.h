// Helpers shared by the storage tests: a private temporary directory and the text of the
// GraphError an action throws.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/graph/graph_error.h"
#include "platform/random.h"

namespace lumivale::core {

class TempDir {
 public:
  TempDir() {
    path_ =
        std::filesystem::temp_directory_path() / ("lumivale-storage-" + std::to_string(::getpid()) +
                                                  "-" + std::to_string(platform::os_random_u64()));
    std::filesystem::create_directories(path_);
  }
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

// The message of the GraphError `action` throws; a test failure (and "") when it throws none.
template <class F>
std::string expect_graph_error(F&& action) {
  try {
    action();
  } catch (const GraphError& e) {
    return e.what();
  }
  ADD_FAILURE() << "expected a GraphError";
  return "";
}

}  // namespace lumivale::core
