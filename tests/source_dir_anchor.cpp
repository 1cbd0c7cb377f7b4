// Every test program reads its fixtures by paths relative to the source tree, and a few read
// LUMIVALE_SOURCE_DIR. ctest starts the programs there with the variable set; a program started
// by hand from anywhere else gets the same start before any test runs.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace {

struct SourceDirAnchor {
  SourceDirAnchor() {
    const std::filesystem::path source = LUMIVALE_TEST_SOURCE_ROOT;
    std::error_code error;
    if (!std::filesystem::is_directory(source / "tests", error)) return;
    if (std::getenv("LUMIVALE_SOURCE_DIR") == nullptr) {
      lumivale::platform::set_environment_variable("LUMIVALE_SOURCE_DIR", source.string());
    }
    if (!std::filesystem::is_directory("tests", error)) std::filesystem::current_path(source, error);
  }
};

const SourceDirAnchor anchor;

}  // namespace
