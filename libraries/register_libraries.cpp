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

namespace lumivale::libraries {
namespace {

// The geocoding service's base URL, empty by default; a value put in place before (the server's
// configuration, a tool's option) stays.
void register_geocoder_setting() {
  constexpr const char* kName = "apoc.spatial.geocoder";
  std::string value;
  for (const cypher::settings::SettingRecord& record : cypher::settings::all_settings()) {
    if (record.name == kName) value = record.value;
  }
  cypher::settings::register_setting(
      kName, value, "",
      "Base URL of the geocoding service the apoc.spatial.* procedures "
      "ask (empty: none; no place text leaves the server).");
}

}  // namespace

void register_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    cypher::eval::install_apoc_functions(&apoc::functions::call_function);
    cypher::eval::install_gds_functions(&algorithms::gds_functions::call_function);
    // Each family installs its runner here as it lands.
    apoc::install_apoc_procedures();
    apoc::install_export_procedures();
    apoc::install_import_procedures();
    apoc::install_arrow_procedures();
    apoc::install_jdbc_procedure();
    apoc::install_trigger_procedures();
    apoc::install_periodic_job_procedures();
    algorithms::install_algorithm_procedures();
    algorithms::gds::install_gds_procedures();
    algorithms::install_catalog_lookup();
    ml_procedures::install_ml_procedures();
    register_geocoder_setting();
  });
}

}  // namespace lumivale::libraries
