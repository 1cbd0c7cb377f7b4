#include "cypher/libraries/register_libraries.h"

#include <mutex>

#include "cypher/algorithms/framework/native_algorithm.h"
#include "cypher/algorithms/gds/gds_procedures.h"
#include "cypher/apoc_procedures/arrow/arrow_procedures.h"
#include "cypher/apoc_procedures/export/export_procedures.h"
#include "cypher/apoc_procedures/import/import_procedures.h"
#include "cypher/apoc_procedures/install_apoc_procedures.h"
#include "cypher/apoc_procedures/jdbc/jdbc_procedure.h"
#include "cypher/apoc_procedures/periodic/periodic_procedures.h"
#include "cypher/apoc_procedures/triggers/trigger_procedures.h"

namespace lumivale::cypher::libraries {

void register_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each family installs its runner here as it lands.
    apoc_procedures::install_apoc_procedures();
    apoc_procedures::install_export_procedures();
    apoc_procedures::install_import_procedures();
    apoc_procedures::install_arrow_procedures();
    apoc_procedures::install_jdbc_procedure();
    apoc_procedures::install_trigger_procedures();
    apoc_procedures::install_periodic_job_procedures();
    algorithms::install_algorithm_procedures();
    algorithms::gds::install_gds_procedures();
  });
}

}  // namespace lumivale::cypher::libraries
