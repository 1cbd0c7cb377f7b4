// lumi-inspect project: makes one materialized projection of a graph and prints what the catalog
// would report of it as one JSON object, and with --lists its adjacency per index. The graph is a
// fixture, a database file (opened read-only, never changed) or the result of --setup statements
// run in order on an empty graph. A native projection by --label, --type and --weight, or a Cypher
// projection by --node-query and --relationship-query.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/database.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "algorithms/materialized/materialized_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/session.h"
#include "tools/lumi_tool/command.h"
#include "tools/lumi_tool/json_values.h"

namespace lumivale::tools {
namespace {

using algorithms::CsrAdjacency;
using algorithms::MaterializedGraph;

struct Options {
  std::string db;
  std::string fixture;
  std::vector<std::string> setup;
  std::vector<std::string> labels;
  std::vector<std::string> types;
  std::optional<std::string> weight;
  std::optional<std::string> node_query;
  std::optional<std::string> relationship_query;
  bool lists = false;
};

void write_lists(std::ostream& out, const CsrAdjacency& csr, std::size_t n) {
  out << '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out << ',';
    out << '[';
    for (std::uint64_t k = csr.offsets[i]; k < csr.offsets[i + 1]; ++k) {
      if (k > csr.offsets[i]) out << ',';
      out << '[' << csr.neighbours[k] << ',' << csr.edge_ids[k] << ',';
      write_json_scalar(out, cypher::CypherValue::floating(csr.weights ? (*csr.weights)[k] : 1.0));
      out << ']';
    }
    out << ']';
  }
  out << ']';
}

void print(const MaterializedGraph& graph, bool lists) {
  std::ostringstream out;
  out << "{\"nodeCount\":" << graph.node_count() << ",\"relationshipCount\":" << graph.edge_count()
      << ",\"sizeInBytes\":" << graph.size_in_bytes()
      << ",\"weighted\":" << (graph.is_unweighted() ? "false" : "true");
  if (lists) {
    out << ",\"nodeIds\":[";
    const auto& ids = graph.projected_node_ids();
    for (std::size_t i = 0; i < ids.size(); ++i) out << (i > 0 ? "," : "") << ids[i];
    out << "],\"out\":";
    write_lists(out, graph.outgoing(), ids.size());
    out << ",\"in\":";
    write_lists(out, graph.incoming(), ids.size());
  }
  out << "}\n";
  std::cout << out.str();
}

void project(core::SharedGraph& shared, const Options& opt) {
  for (const std::string& statement : opt.setup) {
    core::WriteTx tx = shared.begin_write();
    cypher::session::execute_query(tx, statement, {});
    tx.commit();
  }
  core::ReadTx tx = shared.begin_read();
  std::shared_ptr<MaterializedGraph> graph;
  if (opt.node_query || opt.relationship_query) {
    if (!opt.node_query || !opt.relationship_query) {
      throw Failure{"--node-query and --relationship-query go together", 2};
    }
    graph = MaterializedGraph::from_cypher(tx, *opt.node_query, *opt.relationship_query);
  } else {
    graph = MaterializedGraph::from_graph(tx, opt.labels, opt.types, opt.weight);
  }
  print(*graph, opt.lists);
}

void run(const Options& opt) {
  const int sources = !opt.db.empty() + !opt.fixture.empty();
  if (sources > 1) throw Failure{"--db and --fixture name two graphs: give one of them", 2};
  if (!opt.db.empty() && !opt.setup.empty()) {
    throw Failure{"--db opens the file read-only: --setup cannot write to it", 2};
  }
  cypher::eval::QueryContext outer;
  cypher::eval::QueryContextGuard guard(outer);
  try {
    if (!opt.db.empty()) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(opt.db, ec)) {
        throw Failure{"--db: no database file at '" + opt.db + "'", 2};
      }
      std::unique_ptr<core::Database> db;
      try {
        db = core::open_database_file(opt.db, false);
      } catch (...) {
        throw open_failure();
      }
      struct Release {
        std::unique_ptr<core::Database>& db;
        ~Release() {
          if (db) core::Database::take_loaded_graph(std::move(db));
        }
      } release{db};
      project(db->shared(), opt);
      return;
    }
    core::GraphStore store;
    if (!opt.fixture.empty() && !core::build_sample_graph(store, opt.fixture)) {
      throw Failure{"--fixture: unknown fixture '" + opt.fixture +
                        "' (known: small, label:N, complete:N)",
                    2};
    }
    core::SharedGraph shared(std::move(store));
    project(shared, opt);
  } catch (const cypher::CypherError& e) {
    std::cout << "{\"error\":";
    write_json_string(std::cout, e.what());
    std::cout << "}\n";
    throw Failure{"", 1};
  }
}

const Registration reg(
    "project", "Materialize one projection of a graph and print its counts and size as JSON",
    [](CLI::App& sub) {
      auto opt = std::make_shared<Options>();
      sub.add_option("--db", opt->db, "A database file (.lmvb), opened read-only");
      sub.add_option("--fixture", opt->fixture, "A built-in graph: small, label:N or complete:N");
      sub.add_option("--setup", opt->setup,
                     "A statement run on the graph before the projection (repeatable)")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      sub.add_option("--label", opt->labels, "A node label to project (repeatable; none: all)")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      sub.add_option("--type", opt->types,
                     "A relationship type to project (repeatable, in order; none: all)")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      sub.add_option("--weight", opt->weight, "The relationship weight property");
      sub.add_option("--node-query", opt->node_query, "A Cypher projection's node query");
      sub.add_option("--relationship-query", opt->relationship_query,
                     "A Cypher projection's relationship query");
      sub.add_flag("--lists", opt->lists,
                   "Also print nodeIds and per index the out- and in-lists of "
                   "[neighbour index, relationship id, weight]");
      sub.callback([opt] { run(*opt); });
    });

}  // namespace
}  // namespace lumivale::tools
