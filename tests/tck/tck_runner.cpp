// lumivale-tck: the conformance run over the scenario files, against the engine through the
// session API.
#include <iostream>

#include "tests/tck/engine_executor.h"
#include "tests/tck/tck_main.h"

int main(int argc, char** argv) {
  return lumivale::tck::tck_main(argc, argv, &lumivale::tck::make_engine_executor, std::cout,
                                 std::cerr);
}
