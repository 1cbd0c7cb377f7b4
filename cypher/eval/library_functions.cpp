// The installed entries of the apoc.* and gds.* function libraries.
#include <atomic>

#include "cypher/eval/builtin_entry.h"

namespace lumivale::cypher::eval {
namespace {

std::atomic<ApocFunctionEntry> apoc_entry{nullptr};
std::atomic<GdsFunctionEntry> gds_entry{nullptr};

}  // namespace

void install_apoc_functions(ApocFunctionEntry entry) {
  apoc_entry.store(entry, std::memory_order_release);
}

void install_gds_functions(GdsFunctionEntry entry) {
  gds_entry.store(entry, std::memory_order_release);
}

std::optional<CypherValue> call_apoc_function(std::string_view name,
                                              std::span<const CypherValue> args) {
  ApocFunctionEntry entry = apoc_entry.load(std::memory_order_acquire);
  if (entry == nullptr) return std::nullopt;
  return entry(name, args);
}

std::optional<CypherValue> call_gds_function(std::string_view name,
                                             std::span<const CypherValue> args,
                                             const core::GraphAccess& graph) {
  GdsFunctionEntry entry = gds_entry.load(std::memory_order_acquire);
  if (entry == nullptr) return std::nullopt;
  return entry(name, args, graph);
}

}  // namespace lumivale::cypher::eval
