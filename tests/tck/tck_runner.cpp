// lumivale-tck: the conformance run over the scenario files. The engine adapter is not built
// yet, so this program reads and checks its inputs and then reports that nothing can run.
#include <iostream>

#include "tests/tck/tck_main.h"

int main(int argc, char** argv) {
  return lumivale::tck::tck_main(argc, argv, nullptr, std::cout, std::cerr);
}
