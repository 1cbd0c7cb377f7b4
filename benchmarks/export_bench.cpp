// The export writers on the generated social graph (small preset: 100,000 users with three
// properties, 1,000,000 friendships), one core: the whole graph as JSON lines, CSV, GraphML and a
// Cypher data script, the CSV export of a query through the procedure, and the peak memory of the
// JSON export against the size of its document. One Markdown line per case: p50, p99 and the
// target.
//
//   build/benchmarks/export_bench --preset small
//   build/benchmarks/export_bench --data /path/to/small --runs 10
//
// With --replay, instead: the replay of a Cypher data script of 10,000 nodes and 20,000
// relationships on an empty store, statement by statement, as written and without its first and
// last statements (the import id's constraint).
//
//   build/benchmarks/export_bench --replay --runs 3
#include <tbb/task_arena.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "benchmarks/social_graph_data.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "apoc/export/export_writers.h"
#include "cypher/lexer/split_statements.h"
#include "libraries/register_libraries.h"
#include "cypher/session/session.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using namespace lumivale;
using namespace lumivale::apoc;
namespace fs = std::filesystem;

struct Options {
  std::string data;
  std::string preset = "small";
  std::string gen_script;
  std::size_t runs = 10;
  bool keep_data = false;
  bool replay = false;
};

std::string only_cases;  // measure only the cases whose name holds this text

std::string duration_text(double ns) {
  char buf[32];
  if (ns >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.1f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(buf, sizeof buf, "%.2f µs", ns / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f ns", ns);
  }
  return buf;
}

double quantile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[rank];
}

// `runs` samples after one warm-up, on one thread; each sample divided by `per`.
void measure(const std::string& name, std::size_t runs, double per, const std::string& target,
             const std::function<void()>& body) {
  if (!only_cases.empty() && name.find(only_cases) == std::string::npos) return;
  tbb::task_arena arena(1);
  std::vector<double> samples;
  arena.execute([&] {
    body();
    for (std::size_t i = 0; i < runs; ++i) {
      const std::int64_t start = platform::monotonic_ns();
      body();
      samples.push_back(static_cast<double>(platform::monotonic_ns() - start) / per);
    }
  });
  std::cout << "| " << name << " | " << duration_text(quantile(samples, 0.5)) << " | "
            << duration_text(quantile(samples, 0.99)) << " | " << target << " |\n"
            << std::flush;
}

// Every statement of `script` on a new store; the relationships it made.
std::size_t replay_script(std::string_view script) {
  core::GraphStore copy;
  const cypher::session::ParameterMap none;
  for (const std::string_view statement : cypher::split_statements(script)) {
    cypher::session::execute_query(copy, std::string(statement), none);
  }
  return copy.edge_count();
}

int run_replay(const Options& opt) {
  lumivale::libraries::register_libraries();
  core::GraphStore graph;
  const cypher::session::ParameterMap none;
  cypher::session::execute_query(
      graph, "UNWIND range(0, 9999) AS i CREATE (:User {id: i, name: 'user ' + toString(i)})",
      none);
  cypher::session::execute_query(
      graph,
      "MATCH (a:User) WITH collect(a) AS users UNWIND range(0, 19999) AS i "
      "WITH users[i % 10000] AS a, users[(i * 7919 + 13) % 10000] AS b, i "
      "CREATE (a)-[:KNOWS {since: i}]->(b)",
      none);
  const std::string script = write_cypher_export(graph, collect_all_entities(graph)).text;
  // The script as it was before it made the import id unique.
  const std::size_t first = script.find('\n') + 1;
  const std::size_t last = script.rfind('\n', script.size() - 2) + 1;
  const std::string unindexed = script.substr(first, last - first);
  std::cout << "# Cypher data script replay: " << graph.node_count() << " nodes, "
            << graph.edge_count() << " relationships; " << opt.runs
            << " runs per case, one core\n\n"
            << "| case | p50 | p99 | target (p50) |\n|---|--:|--:|--:|\n";
  std::size_t sink = 0;
  measure("replay, import id unique", opt.runs, 1, "1 s", [&] { sink += replay_script(script); });
  measure("replay, no constraint", opt.runs, 1, "", [&] { sink += replay_script(unindexed); });
  return sink == 0 ? 1 : 0;
}

int run(const Options& opt) {
  if (opt.replay) return run_replay(opt);
  lumivale::libraries::register_libraries();
  std::optional<fs::path> generated;
  const fs::path dir = bench::social_graph_dir(opt.data, opt.preset, opt.gen_script, generated);
  core::SharedGraph shared{core::GraphStore()};
  bench::load_graph(shared, dir, "unwind");
  if (generated && !opt.keep_data) fs::remove_all(*generated);

  core::ReadTx read = shared.begin_read();
  const ExportEntities all = collect_all_entities(read);
  const double entities = static_cast<double>(all.node_ids.size() + all.relationship_ids.size());
  std::cout << "# export writers, social graph: " << all.node_ids.size() << " nodes, "
            << all.relationship_ids.size() << " relationships; " << opt.runs
            << " runs per case, one core\n\n"
            << "| case | p50 | p99 | target (p50) |\n|---|--:|--:|--:|\n";

  std::size_t sink = 0;
  measure("collect_all_entities", opt.runs, 1, "",
          [&] { sink += collect_all_entities(read).relationship_ids.size(); });
  const auto whole = [&](const char* name, const char* target, auto writer) {
    measure(name, opt.runs, 1, target,
            [&] { sink += writer(read, collect_all_entities(read)).rows; });
  };
  whole("JSON lines, whole graph", "350 ms", write_json_export);
  whole("CSV, whole graph", "250 ms", write_csv_export);
  whole("GraphML, whole graph", "350 ms", write_graphml_export);
  whole("Cypher data script, whole graph", "350 ms", write_cypher_export);
  measure("JSON lines, per entity", opt.runs, entities, "0.35 µs",
          [&] { sink += write_json_export(read, all).rows; });
  const cypher::session::ParameterMap none;
  measure("apoc.export.csv.query of MATCH (u:User) RETURN u.id, u.age, u.name", opt.runs, 1,
          "100 ms", [&] {
            sink += cypher::session::execute_query(
                        read,
                        "CALL apoc.export.csv.query('MATCH (u:User) RETURN u.id, u.age, u.name', "
                        "null) YIELD rows RETURN rows",
                        none)
                        .records.size();
          });

  // Peak memory of one JSON export over what the process held before it.
  platform::reset_process_peak_resident();
  const std::uint64_t before = platform::process_resident_bytes();
  std::uint64_t size = 0;
  {
    const ExportOutput output = write_json_export(read, all);
    size = output.text.size();
  }
  const std::uint64_t peak = platform::process_peak_resident_bytes();
  std::printf(
      "\nJSON lines document %.1f MiB; peak resident growth %.1f MiB (%.2f× the document, "
      "target < 2×)\n",
      static_cast<double>(size) / (1 << 20),
      static_cast<double>(peak > before ? peak - before : 0) / (1 << 20),
      static_cast<double>(peak > before ? peak - before : 0) / static_cast<double>(size));
  return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  CLI::App app{"Export writers on the generated social graph"};
  app.add_option("--data", opt.data,
                 "Folder with nodes.csv, rels.csv and params.json (default: generate one into a "
                 "temporary folder)");
  app.add_option("--preset", opt.preset, "Preset to generate: tiny, small or medium")
      ->check(CLI::IsMember({"tiny", "small", "medium"}));
  app.add_option("--gen-script", opt.gen_script, "Path of gen_social_graph.py");
  app.add_option("--runs", opt.runs, "Samples per case (default 10)");
  app.add_flag("--keep-data", opt.keep_data, "Keep a generated data folder");
  app.add_flag("--replay", opt.replay,
               "Measure only the replay of a 10,000-node, 20,000-relationship data script");
  app.add_option("--only", only_cases, "Measure only the cases whose name holds this text");
  CLI11_PARSE(app, argc, argv);
  try {
    return run(opt);
  } catch (const std::exception& e) {
    std::cerr << "export_bench: " << e.what() << "\n";
    return 1;
  }
}
