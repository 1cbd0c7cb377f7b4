#include "libraries/register_libraries.h"

#include <mutex>
#include <string>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/framework/native_algorithm.h"
#include "algorithms/gds/gds_procedures.h"
#include "algorithms/gds_functions/call_function.h"
#include "apoc/arrow/arrow_procedures.h"
#include "apoc/export/export_procedures.h"
#include "apoc/import/import_procedures.h"
#include "apoc/jdbc/jdbc_procedure.h"
#include "apoc/periodic/periodic_procedures.h"
#include "apoc/procedures/install_apoc_procedures.h"
#include "apoc/scalar_functions/call_function.h"
#include "apoc/triggers/trigger_procedures.h"
#include "cypher/eval/builtin_entry.h"
#include "cypher/settings/settings.h"
#include "ml_procedures/ml_family.h"

namespace lumivale::cypher::libraries {
namespace {

// The geocoding service's base URL, empty by default; a value put in place before (the server's
// configuration, a tool's option) stays.
void register_geocoder_setting() {
  constexpr const char* kName = "apoc.spatial.geocoder";
  std::string value;
  for (const settings::SettingRecord& record : settings::all_settings()) {
    if (record.name == kName) value = record.value;
  }
  settings::register_setting(kName, value, "",
                             "Base URL of the geocoding service the apoc.spatial.* procedures "
                             "ask (empty: none; no place text leaves the server).");
}

}  // namespace

void register_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    eval::install_apoc_functions(&lumivale::apoc::functions::call_function);
    eval::install_gds_functions(&lumivale::algorithms::gds_functions::call_function);
    // Each family installs its runner here as it lands.
    lumivale::apoc::install_apoc_procedures();
    lumivale::apoc::install_export_procedures();
    lumivale::apoc::install_import_procedures();
    lumivale::apoc::install_arrow_procedures();
    lumivale::apoc::install_jdbc_procedure();
    lumivale::apoc::install_trigger_procedures();
    lumivale::apoc::install_periodic_job_procedures();
    algorithms::install_algorithm_procedures();
    algorithms::gds::install_gds_procedures();
    algorithms::install_catalog_lookup();
    lumivale::ml_procedures::install_ml_procedures();
    register_geocoder_setting();
  });
}

}  // namespace lumivale::cypher::libraries
