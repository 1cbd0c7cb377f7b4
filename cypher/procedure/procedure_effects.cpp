#include "cypher/procedure/procedure_effects.h"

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
};

}  // namespace

ProcedureEffect procedure_effect(std::string_view name) {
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
  }
  return "read";
}

}  // namespace lumivale::cypher::procedure
