// The algorithm catalogue of one thread: every algorithm's entry under its name, built on the
// thread's first use from the generated table, and the runners each entry holds. Threads never
// share a registry, so building and looking up take no lock; entries are shared by reference.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::algorithms {

class ProjectedGraph;

// One mode over the calling statement's graph: (settings, the statement's graph access, requested
// columns). Throws AlgorithmError.
using LiveRunner = std::function<AlgorithmOutput(const ConfigMap&, core::GraphAccess&,
                                                 const RequestedColumns&)>;
// One mode over a given projection: (settings, the projection, requested columns).
using ProjectedRunner = std::function<AlgorithmOutput(const ConfigMap&, const ProjectedGraph&,
                                                      const RequestedColumns&)>;
// Write mode over a given projection: (settings, the projection, the statement's graph access the
// values are written through).
using ProjectedWriteRunner =
    std::function<AlgorithmOutput(const ConfigMap&, const ProjectedGraph&, core::GraphAccess&)>;

struct RunnerSet {
  LiveRunner stream;
  LiveRunner stats;
  LiveRunner write;  // empty: the algorithm has no write mode
  ProjectedRunner projected_stream;
  ProjectedRunner projected_stats;
  ProjectedWriteRunner projected_write;  // empty: the algorithm has no write mode
};

struct AlgorithmEntry {
  std::string_view name;
  std::string_view display_name;
  std::string_view description;
  AlgorithmCategory category = AlgorithmCategory::Centrality;
  OutputKind output_kind = OutputKind::NodeScalar;
  Stability stability = Stability::Beta;
  std::vector<ParamSpec> parameters;
  std::vector<std::string_view> stream_columns;
  std::vector<std::string_view> stats_columns;
  std::vector<std::string_view> write_columns;
  RunnerSet runners;
};

class AlgorithmRegistry {
 public:
  // Places the entry under its name, replacing (and releasing) an entry of the same name.
  void insert(std::shared_ptr<const AlgorithmEntry> entry);
  // A share of the entry of exactly this name, none when there is none.
  std::shared_ptr<const AlgorithmEntry> lookup(std::string_view name) const;
  // Every entry, in no defined order.
  std::vector<std::shared_ptr<const AlgorithmEntry>> entries() const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const AlgorithmEntry>, Hash, std::equal_to<>>
      entries_;
};

// The calling thread's registry, built with every catalogue entry on the thread's first call.
AlgorithmRegistry& algorithm_registry();
// Builds the calling thread's registry when it has none yet.
void ensure_algorithm_registry();
// The catalogue's entries in build order, each with the runners of the runner table (a new
// registry's contents).
std::vector<std::shared_ptr<const AlgorithmEntry>> build_catalogue_entries();

}  // namespace lumivale::algorithms
