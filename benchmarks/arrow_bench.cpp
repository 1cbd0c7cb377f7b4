// The Arrow IPC writer and reader on the generated social graph (small preset: 100,000 users with
// three properties, 1,000,000 friendships), one core: apoc.export.arrow.all to a file, one
// column of 1,000,000 integers, apoc.load.arrow of the exported file, and the reader's checks of
// a file of about 100 MB before its first record. One Markdown line per case: p50, p99 and the
// target.
//
//   build/benchmarks/arrow_bench --preset small
//   build/benchmarks/arrow_bench --data /path/to/small --runs 10
#include <CLI/CLI.hpp>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/social_graph_data.h"
#include "core/tx/read_tx.h"
#include "apoc/arrow/arrow_export.h"
#include "apoc/arrow/columns.h"
#include "apoc/arrow/ipc_reader.h"
#include "apoc/arrow/ipc_writer.h"
#include "libraries/register_libraries.h"
#include "platform/clock.h"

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

// `runs` samples after one warm-up, on one thread.
void measure(const std::string& name, std::size_t runs, const std::string& target,
             const std::function<void()>& body) {
  if (!only_cases.empty() && name.find(only_cases) == std::string::npos) return;
  tbb::task_arena arena(1);
  std::vector<double> samples;
  arena.execute([&] {
    body();
    for (std::size_t i = 0; i < runs; ++i) {
      const std::int64_t start = platform::monotonic_ns();
      body();
      samples.push_back(static_cast<double>(platform::monotonic_ns() - start));
    }
  });
  std::cout << "| " << name << " | " << duration_text(quantile(samples, 0.5)) << " | "
            << duration_text(quantile(samples, 0.99)) << " | " << target << " |\n"
            << std::flush;
}

// A file of about 100 MB: one batch of 4,000,000 rows with three Int64 columns (one with nulls)
// and a Utf8 column.
std::vector<std::uint8_t> large_file() {
  constexpr std::size_t kRows = 4'000'000;
  std::vector<arrow::ArrowColumn> columns;
  for (const char* name : {"a", "b", "c"}) {
    arrow::ArrowColumnBuilder builder(name, arrow::ArrowType::Int64, kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      if (name[0] == 'c' && i % 7 == 0) {
        builder.append_null();
      } else {
        builder.append_int(static_cast<std::int64_t>(i));
      }
    }
    columns.push_back(builder.finish());
  }
  arrow::ArrowColumnBuilder text("t", arrow::ArrowType::Utf8, kRows);
  for (std::size_t i = 0; i < kRows; ++i) text.append_text("name-" + std::to_string(i % 100000));
  columns.push_back(text.finish());
  cypher::eval::MemoryCharge charge;
  return arrow::write_arrow_file(columns, static_cast<std::int64_t>(kRows), charge);
}

int run(const Options& opt) {
  lumivale::libraries::register_libraries();
  std::optional<fs::path> generated;
  const fs::path dir = bench::social_graph_dir(opt.data, opt.preset, opt.gen_script, generated);
  core::SharedGraph shared{core::GraphStore()};
  bench::load_graph(shared, dir, "unwind");
  if (generated && !opt.keep_data) fs::remove_all(*generated);

  core::ReadTx read = shared.begin_read();
  const ExportEntities all = collect_all_entities(read);
  std::cout << "# Arrow IPC files, social graph: " << all.node_ids.size() << " nodes, "
            << all.relationship_ids.size() << " relationships; " << opt.runs
            << " runs per case, one core\n\n"
            << "| case | p50 | p99 | target (p50) |\n|---|--:|--:|--:|\n";

  const fs::path file = fs::temp_directory_path() / ("lumivale-arrow-bench-" +
                                                      std::to_string(platform::monotonic_ns()) +
                                                      ".arrow");
  const std::string call = "CALL apoc.export.arrow.all('file://" + file.string() +
                           "') YIELD rows RETURN rows";
  const cypher::session::ParameterMap none;
  std::size_t sink = 0;
  measure("apoc.export.arrow.all to a file", opt.runs, "150 ms", [&] {
    sink += cypher::session::execute_query(read, call, none).records.size();
  });
  measure("export_graph_arrow, whole graph in memory", opt.runs, "", [&] {
    sink += arrow::export_graph_arrow(read, all).bytes.size();
  });

  // What every graph export pays before it writes a byte: each entity loaded with its names.
  measure("load_export_node/relationship of every entity (shared with the other exports)",
          opt.runs, "", [&] {
            for (const std::uint64_t id : all.node_ids) sink += load_export_node(read, id).has_value();
            for (const std::uint64_t id : all.relationship_ids) {
              sink += load_export_relationship(read, id).has_value();
            }
          });

  std::vector<std::optional<core::PropertyValue>> integers;
  integers.reserve(1'000'000);
  for (std::int64_t i = 0; i < 1'000'000; ++i) integers.emplace_back(core::PropertyValue(i * 3));
  measure("build_arrow_column, 1,000,000 integers (borrowed)", opt.runs, "5 ms", [&] {
    sink += static_cast<std::size_t>(
        arrow::build_arrow_column_from("n", integers.size(), [&](std::size_t i) {
          return integers[i] ? &*integers[i] : nullptr;
        }).length);
  });

  // The file the load reads, also when only the load is measured.
  cypher::session::execute_query(read, call, none);
  const std::string load = "CALL apoc.load.arrow('file://" + file.string() +
                           "') YIELD value RETURN count(*)";
  measure("apoc.load.arrow of the exported file", opt.runs, "250 ms", [&] {
    sink += cypher::session::execute_query(read, load, none).records.size();
  });
  {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    measure("read_arrow_records of the exported file, in memory", opt.runs, "", [&] {
      sink += arrow::read_arrow_records(bytes).size();
    });
  }
  fs::remove(file);

  const std::vector<std::uint8_t> large = large_file();
  measure("reader's checks before the first record, " +
              std::to_string(large.size() / 1'000'000) + " MB file",
          opt.runs, "20 ms", [&] { sink += arrow::check_arrow_file(large); });
  return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  CLI::App app{"Arrow IPC writer and reader on the generated social graph"};
  app.add_option("--data", opt.data,
                 "Folder with nodes.csv, rels.csv and params.json (default: generate one into a "
                 "temporary folder)");
  app.add_option("--preset", opt.preset, "Preset to generate: tiny, small or medium")
      ->check(CLI::IsMember({"tiny", "small", "medium"}));
  app.add_option("--gen-script", opt.gen_script, "Path of gen_social_graph.py");
  app.add_option("--runs", opt.runs, "Samples per case (default 10)");
  app.add_flag("--keep-data", opt.keep_data, "Keep a generated data folder");
  app.add_option("--only", only_cases, "Measure only the cases whose name holds this text");
  CLI11_PARSE(app, argc, argv);
  try {
    return run(opt);
  } catch (const std::exception& e) {
    std::cerr << "arrow_bench: " << e.what() << "\n";
    return 1;
  }
}
