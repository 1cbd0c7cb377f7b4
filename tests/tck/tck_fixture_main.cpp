// lumivale-tck-fixture: the same command line as lumivale-tck over the FixtureExecutor test
// double, for the runner's own fixture features only (tests/tck/fixtures).
#include <iostream>

#include "tests/tck/fixture_executor.h"
#include "tests/tck/tck_main.h"

int main(int argc, char** argv) {
  using lumivale::tck::FixtureExecutor;
  return lumivale::tck::tck_main(
      argc, argv, [] { return std::make_unique<FixtureExecutor>(); }, std::cout, std::cerr);
}
