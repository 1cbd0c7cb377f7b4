#include "algorithms/gds/name_resolution.h"

#include <string>

#include "cypher/cypher_error.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;

namespace {

constexpr std::string_view kPrefix = "gds.";
constexpr std::string_view kEstimate = ".estimate";

std::optional<GdsMode> parse_mode(std::string_view text) {
  switch (text.size()) {
    case 5:
      if (text == "stats") return GdsMode::Stats;
      if (text == "write") return GdsMode::Write;
      break;
    case 6:
      if (text == "stream") return GdsMode::Stream;
      if (text == "mutate") return GdsMode::Mutate;
      break;
    default:
      break;
  }
  return std::nullopt;
}

[[noreturn]] void unknown_procedure(std::string_view full_name) {
  throw CypherError::semantic("Unknown procedure: " + std::string(full_name) +
                              " (not a supported gds.* procedure)");
}

}  // namespace

std::string_view gds_mode_text(GdsMode mode) {
  switch (mode) {
    case GdsMode::Stream:
      return "stream";
    case GdsMode::Stats:
      return "stats";
    case GdsMode::Write:
      return "write";
    case GdsMode::Mutate:
      return "mutate";
  }
  return "stream";
}

ResolvedGdsName resolve_gds_name(std::string_view full_name) {
  std::string_view rest = full_name;
  if (rest.substr(0, kPrefix.size()) == kPrefix) rest.remove_prefix(kPrefix.size());
  ResolvedGdsName resolved;
  if (rest.size() >= kEstimate.size() && rest.substr(rest.size() - kEstimate.size()) == kEstimate) {
    resolved.estimate = true;
    return resolved;
  }
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) unknown_procedure(full_name);
  const std::optional<GdsMode> mode = parse_mode(rest.substr(dot + 1));
  if (!mode) unknown_procedure(full_name);
  const std::string_view name = rest.substr(0, dot);
  std::optional<GdsAlgorithm> algorithm = find_gds_algorithm(name);
  if (!algorithm) {
    throw CypherError::semantic(
        "gds." + std::string(name) +
        ": no Lumivale engine mapping yet (mapped: pageRank, wcc, louvain, labelPropagation, "
        "betweenness, degree, nodeSimilarity, knn, fastRP, shortestPath.dijkstra)");
  }
  resolved.mode = *mode;
  resolved.algorithm = *algorithm;
  return resolved;
}

}  // namespace lumivale::algorithms::gds
