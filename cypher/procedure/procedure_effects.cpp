#include "cypher/procedure/procedure_effects.h"

#include <array>

#include "cypher/procedure/apoc_names.h"

namespace lumivale::cypher::procedure {
namespace {

struct NamedEffect {
  std::string_view name;
  ProcedureEffect effect;
};

constexpr NamedEffect kExact[] = {
    {"db.index.vector.createNodeIndex", ProcedureEffect::Schema},
    {"db.create.setNodeVectorProperty", ProcedureEffect::Write},
    {"db.create.setVectorProperty", ProcedureEffect::Write},
    {"db.create.setRelationshipVectorProperty", ProcedureEffect::Write},
    {"gds.graph.nodeProperties.write", ProcedureEffect::Write},
    {"gds.graph.project", ProcedureEffect::Catalog},
    {"gds.graph.project.cypher", ProcedureEffect::Catalog},
    {"gds.graph.drop", ProcedureEffect::Catalog},
    {"gds.graph.nodeProperties.drop", ProcedureEffect::Catalog},
    // The learning procedures that change a pipeline, a model (and its file), the job table or the
    // graph: the tables belong to the process, and only writers may change them.
    {"lumivale.ml.pipeline.nodeClassification.create", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.addNodeProperty", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.selectFeatures", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.configureSplit", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.configureAutoTuning", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.addGcn", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.addGraphSage", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.removeCandidate", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.train", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.nodeClassification.predict.write", ProcedureEffect::Write},
    {"lumivale.ml.pipeline.drop", ProcedureEffect::Write},
    {"lumivale.ml.model.drop", ProcedureEffect::Write},
    {"lumivale.ml.model.setMetadata", ProcedureEffect::Write},
};

// Longer than every apoc.* name of the list.
constexpr std::size_t kLongestApocName = 64;

}  // namespace

ProcedureEffect procedure_effect(std::string_view name) {
  // The apoc.* names under their documented and their all-lower-case spelling, from the one list
  // that also routes them.
  if (name.starts_with("apoc.") && name.size() <= kLongestApocName) {
    std::array<char, kLongestApocName> lowered;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    const ApocNameRow* row = find_apoc_name({lowered.data(), name.size()});
    if (row != nullptr && (name == row->name || name == row->lower)) return row->effect;
    return ProcedureEffect::Read;
  }
  for (const NamedEffect& e : kExact) {
    if (e.name == name) return e.effect;
  }
  // The algorithm modes: ".write" stores results in the graph, ".mutate" only in a catalog graph.
  if ((name.starts_with("gds.") || name.starts_with("lumivale.")) && name.ends_with(".write")) {
    return ProcedureEffect::Write;
  }
  if (name.ends_with(".mutate")) return ProcedureEffect::Catalog;
  return ProcedureEffect::Read;
}

std::string_view procedure_effect_name(ProcedureEffect effect) {
  switch (effect) {
    case ProcedureEffect::Read:
      return "read";
    case ProcedureEffect::Catalog:
      return "catalog";
    case ProcedureEffect::Write:
      return "write";
    case ProcedureEffect::Schema:
      return "schema";
    case ProcedureEffect::Admin:
      return "admin";
  }
  return "read";
}

}  // namespace lumivale::cypher::procedure
