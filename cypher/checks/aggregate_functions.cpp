#include "cypher/checks/aggregate_functions.h"

#include <array>

namespace lumivale::cypher::checks {

namespace {

constexpr std::array<std::string_view, 21> kAggregateNames = {
    "count",
    "sum",
    "avg",
    "min",
    "max",
    "collect",
    "stdev",
    "stdevp",
    "percentiledisc",
    "percentilecont",
    "apoc.agg.nth",
    "apoc.agg.first",
    "apoc.agg.last",
    "apoc.agg.slice",
    "apoc.agg.graph",
    "apoc.agg.median",
    "apoc.agg.product",
    "apoc.agg.maxitems",
    "apoc.agg.minitems",
    "apoc.agg.statistics",
    "apoc.agg.percentiles",
};

}  // namespace

bool is_aggregate_function(std::string_view name) {
  // Every aggregate name starts with one of a few letters; most calls are rejected here.
  if (name.size() < 3) return false;
  switch (name[0]) {
    case 'a':
    case 'c':
    case 'm':
    case 'p':
    case 's':
      break;
    default:
      return false;
  }
  for (std::string_view candidate : kAggregateNames) {
    if (candidate.size() == name.size() && candidate[0] == name[0] && candidate == name) {
      return true;
    }
  }
  return false;
}

}  // namespace lumivale::cypher::checks
