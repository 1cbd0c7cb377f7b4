// Installs the procedure families before any test runs, as every program that runs statements
// does at start-up.
#include <gtest/gtest.h>

#include "libraries/register_libraries.h"

namespace {

class LibrariesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { lumivale::libraries::register_libraries(); }
};

const ::testing::Environment* const kLibraries =
    ::testing::AddGlobalTestEnvironment(new LibrariesEnvironment);

}  // namespace
