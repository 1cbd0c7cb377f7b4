// lumivale-tck: the conformance run over the scenario files, against the engine through the
// session API.
#include <iostream>

#include "libraries/register_libraries.h"
#include "ml_procedures/job_runner.h"
#include "tests/tck/engine_executor.h"
#include "tests/tck/tck_main.h"

int main(int argc, char** argv) {
  lumivale::libraries::register_libraries();
  const int code = lumivale::tck::tck_main(argc, argv, &lumivale::tck::make_engine_executor,
                                           std::cout, std::cerr);
  lumivale::ml_procedures::shutdown_training_jobs();
  return code;
}
