// The import readers, one core, in-memory store: apoc.import.csv of the generated social graph
// (small preset: 100,000 users, 1,000,000 friendships; its CSV files with their headers rewritten
// to `id:ID,age:int,name` and `:START_ID,:END_ID`) beside LOAD CSV ... CREATE of the same files,
// apoc.import.json of the JSON-lines export of that graph, apoc.import.graphml of the GraphML
// export of the tiny preset (10,000 / 100,000), xml_parse of a 10 MB document and
// import_xml of a 1 MB one. One Markdown line per case: p50, p99 and the target.
//
//   build/benchmarks/import_bench --preset small
//   build/benchmarks/import_bench --data /path/to/small --tiny-data /path/to/tiny --runs 3
#include <CLI/CLI.hpp>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "benchmarks/social_graph_data.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "apoc/export/export_entities.h"
#include "apoc/export/export_writers.h"
#include "apoc/import/graphml_import.h"
#include "apoc/import/json_import.h"
#include "apoc/import/xml_import.h"
#include "libraries/register_libraries.h"
#include "cypher/xml/xml_map.h"
#include "platform/clock.h"

namespace {

using namespace lumivale;
using namespace lumivale::apoc;
namespace fs = std::filesystem;

struct Options {
  std::string data;
  std::string tiny_data;
  std::string preset = "small";
  std::string gen_script;
  std::size_t runs = 3;
  bool keep_data = false;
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

// `runs` samples after one warm-up, on one thread; `prepare` runs untimed before each sample.
void measure(const std::string& name, std::size_t runs, const std::string& target,
             const std::function<void()>& prepare, const std::function<void()>& body) {
  if (!only_cases.empty() && name.find(only_cases) == std::string::npos) return;
  tbb::task_arena arena(1);
  std::vector<double> samples;
  arena.execute([&] {
    prepare();
    body();
    for (std::size_t i = 0; i < runs; ++i) {
      prepare();
      const std::int64_t start = platform::monotonic_ns();
      body();
      samples.push_back(static_cast<double>(platform::monotonic_ns() - start));
    }
  });
  std::cout << "| " << name << " | " << duration_text(quantile(samples, 0.5)) << " | "
            << duration_text(quantile(samples, 0.99)) << " | " << target << " |\n"
            << std::flush;
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The generator's CSV file with its header line replaced.
void rewrite_header(const fs::path& from, const fs::path& to, std::string_view header) {
  const std::string text = bench::read_file(from);
  const std::size_t end = text.find('\n');
  write_text(to, std::string(header) + text.substr(end == std::string::npos ? text.size() : end));
}

// A document of about `bytes` bytes: records with attributes, nested fields and running text.
std::string xml_document(std::size_t bytes) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalogue>\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "  <book id=\"b" + std::to_string(i) + "\" lang=\"en\">\n    <title>Volume " +
            std::to_string(i) + " of the series</title>\n    <price currency=\"EUR\">" +
            std::to_string(i % 97) + ".50</price>\n    <summary>A short text &amp; some words "
            "about it</summary>\n  </book>\n";
  }
  return text + "</catalogue>\n";
}

std::size_t run_query(core::GraphAccess& graph, const std::string& text) {
  return cypher::session::execute_query(graph, text, {}).records.size();
}

int run(const Options& opt) {
  lumivale::libraries::register_libraries();
  std::optional<fs::path> generated;
  const fs::path dir = bench::social_graph_dir(opt.data, opt.preset, opt.gen_script, generated);
  std::optional<fs::path> tiny_generated;
  const fs::path tiny_dir =
      bench::social_graph_dir(opt.tiny_data, "tiny", opt.gen_script, tiny_generated);
  const fs::path work = fs::temp_directory_path() / ("lumivale-import-bench-" +
                                                     std::to_string(platform::monotonic_ns()));
  fs::create_directories(work);
  const fs::path users = work / "users.csv";
  const fs::path friends = work / "friends.csv";
  rewrite_header(dir / "nodes.csv", users, "id:ID,age:int,name");
  rewrite_header(dir / "rels.csv", friends, ":START_ID,:END_ID");

  // The export documents the JSON and GraphML imports read back.
  std::string json_text;
  std::string graphml_text;
  {
    core::SharedGraph shared{core::GraphStore()};
    bench::load_graph(shared, dir, "unwind");
    core::ReadTx read = shared.begin_read();
    json_text = write_json_export(read, collect_all_entities(read)).text;
  }
  {
    core::SharedGraph shared{core::GraphStore()};
    bench::load_graph(shared, tiny_dir, "unwind");
    core::ReadTx read = shared.begin_read();
    graphml_text = write_graphml_export(read, collect_all_entities(read)).text;
  }
  if (tiny_generated && !opt.keep_data) fs::remove_all(*tiny_generated);

  std::cout << "# import readers, one core, in-memory store; " << opt.runs
            << " runs per case\n\n| case | p50 | p99 | target (p50) |\n|---|--:|--:|--:|\n";
  std::size_t sink = 0;
  std::optional<core::GraphStore> graph;
  const auto fresh = [&] {
    graph.reset();
    graph.emplace();
  };
  measure("apoc.import.csv, small social graph", opt.runs, "2.5 s", fresh, [&] {
    sink += run_query(*graph, "CALL apoc.import.csv([{fileName: '" + users.string() +
                                  "', labels: ['User']}], [{fileName: '" + friends.string() +
                                  "', type: 'Friend'}], {}) YIELD rows RETURN rows");
  });
  const auto fresh_indexed = [&] {
    fresh();
    run_query(*graph, "CREATE INDEX user_id FOR (u:User) ON (u.id)");
  };
  measure("LOAD CSV ... CREATE, same files", opt.runs, "(apoc.import.csv no slower)",
          fresh_indexed, [&] {
            run_query(*graph, "LOAD CSV WITH HEADERS FROM 'file://" + (dir / "nodes.csv").string() +
                                  "' AS r CREATE (:User {id: r.id, age: toInteger(r.age), name: "
                                  "r.name})");
            sink += run_query(*graph, "LOAD CSV WITH HEADERS FROM 'file://" +
                                          (dir / "rels.csv").string() +
                                          "' AS r MATCH (a:User {id: r.from}), (b:User {id: r.to}) "
                                          "CREATE (a)-[:Friend]->(b)");
          });
  measure("import_json, JSON-lines export of the small graph", opt.runs, "3 s", fresh,
          [&] { sink += import_json(*graph, json_text).rows; });
  measure("import_graphml, GraphML export of the tiny graph", opt.runs, "300 ms", fresh,
          [&] { sink += import_graphml(*graph, graphml_text).rows; });
  const std::string ten_mb = xml_document(10u << 20);
  measure(
      "apoc::xml_parse, 10 MB", opt.runs, "150 ms", [] {},
      [&] { sink += cypher::xml::xml_parse(ten_mb, false).as_map().size(); });
  const std::string one_mb = xml_document(1u << 20);
  measure("import_xml, 1 MB", opt.runs, "200 ms", fresh,
          [&] { sink += import_xml(*graph, one_mb, "bench.xml", true); });
  graph.reset();
  fs::remove_all(work);
  if (generated && !opt.keep_data) fs::remove_all(*generated);
  return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  CLI::App app{"Import readers on the generated social graph and on XML documents"};
  app.add_option("--data", opt.data,
                 "Folder with nodes.csv and rels.csv (default: generate the preset into a "
                 "temporary folder)");
  app.add_option("--tiny-data", opt.tiny_data,
                 "Folder of the tiny preset for the GraphML case (default: generate it)");
  app.add_option("--preset", opt.preset, "Preset to generate: tiny, small or medium")
      ->check(CLI::IsMember({"tiny", "small", "medium"}));
  app.add_option("--gen-script", opt.gen_script, "Path of gen_social_graph.py");
  app.add_option("--runs", opt.runs, "Samples per case (default 3)");
  app.add_flag("--keep-data", opt.keep_data, "Keep generated data folders");
  app.add_option("--only", only_cases, "Measure only the cases whose name holds this text");
  CLI11_PARSE(app, argc, argv);
  try {
    return run(opt);
  } catch (const std::exception& e) {
    std::cerr << "import_bench: " << e.what() << "\n";
    return 1;
  }
}
