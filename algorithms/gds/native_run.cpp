#include "algorithms/gds/native_run.h"

#include <optional>
#include <string>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/framework/native_algorithm.h"
#include "cypher/cypher_error.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;

AlgorithmOutput run_gds_native(std::string_view full_name, std::string_view native,
                               std::string_view mode, const ConfigMap& config,
                               const MaterializedGraph* projected, core::GraphAccess* live) {
  std::string procedure;
  procedure.reserve(10 + native.size() + 1 + mode.size());
  procedure.append("lumivale.").append(native).append(".").append(mode);
  std::optional<AlgorithmOutput> output;
  try {
    if (projected != nullptr && mode == "write" && live != nullptr) {
      output = write_from_materialized(procedure, config, *projected, *live);
    } else if (projected != nullptr) {
      output = run_on_materialized(procedure, config, *projected);
    } else {
      output = run_native_algorithm(procedure, config, *live, std::nullopt);
    }
  } catch (const AlgorithmError& error) {
    throw CypherError::runtime(std::string(full_name) + ": " + error.text());
  } catch (const ConfigError& error) {
    throw CypherError::runtime(std::string(full_name) + ": " + config_error_message(error).text());
  }
  if (!output) {
    throw CypherError::semantic(std::string(full_name) + ": native engine `" + procedure +
                                "` is not registered");
  }
  return std::move(*output);
}

}  // namespace lumivale::algorithms::gds
