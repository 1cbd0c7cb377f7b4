// The CSV bulk import on a generated social graph: the node phase, the relationship phase, the
// rebuild, the save and the whole run, and the peak resident memory, with all processors and
// with one; then the reader alone on rels.csv with one core. One Markdown table line per run.
// With --cypher, the Cypher script import of the generator's import.cypher instead: the whole run
// (set-up, automatic indexes, every statement, the save) with a transaction per statement and
// straight against the store, the rate, the peak resident memory and the store's own estimate.
//
//   build/benchmarks/admin_import_bench --preset small
//   build/benchmarks/admin_import_bench --data DIR   (a generator output folder)
//   build/benchmarks/admin_import_bench --preset small --cypher
//   build/benchmarks/admin_import_bench --converted DIR   (n.csv and r.csv converted already)
//
// The generator's headers are converted first: "id,age,name" becomes ":ID,id,age,name" with the
// id repeated, "from,to" becomes ":START_ID,:END_ID".
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "admin/csv_input/csv_reader.h"
#include "admin/csv_import.h"
#include "admin/cypher_import.h"
#include "core/storage/database_file.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/subprocess.h"

namespace fs = std::filesystem;
using namespace lumivale;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

fs::path find_gen_script() {
  std::vector<fs::path> starts{fs::current_path()};
  if (auto exe = platform::executable_path()) starts.push_back(exe->parent_path());
  for (fs::path dir : starts) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      const fs::path candidate = dir / "shared" / "bench" / "gen_social_graph.py";
      if (fs::exists(candidate)) return candidate;
      if (dir == dir.parent_path()) break;
    }
  }
  throw std::runtime_error("gen_social_graph.py not found: give --data DIR");
}

// Copies `from` to `to` with the first line replaced; with `repeat_first`, every data line
// starts with its own first field once more.
void convert(const fs::path& from, const fs::path& to, const std::string& header,
             bool repeat_first) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::string line;
  std::getline(in, line);
  out << header << '\n';
  while (std::getline(in, line)) {
    if (repeat_first) out << line.substr(0, line.find(',')) << ',';
    out << line << '\n';
  }
}

std::string mib(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

std::string num(double v, const char* format = "%.2f") {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

void run_import(const std::string& name, const fs::path& dir, int workers) {
  platform::reset_process_peak_resident();
  const fs::path out = dir / "bench.lmvb";
  const auto start = std::chrono::steady_clock::now();
  admin::CsvImportPhases phases;
  admin::CsvImportCounts counts;
  admin::Progress quiet(stderr, false);
  admin::CsvImportTuning tuning;
  tuning.workers = workers;
  tuning.phases = &phases;
  double save = 0;
  {
    core::GraphStore store = admin::import_csv_store(
        {"User=" + (dir / "n.csv").string()}, {"Friend=" + (dir / "r.csv").string()}, ',', false,
        tuning, quiet, counts);
    const auto saving = std::chrono::steady_clock::now();
    core::write_database_file(out, store, {}, 0);
    save = seconds_since(saving);
  }
  const double whole = seconds_since(start);
  std::cout << "| " << name << " | " << workers << " | " << counts.nodes << " | " << counts.edges
            << " | " << num(phases.nodes) << " s (" << num(counts.nodes / phases.nodes, "%.0f")
            << "/s) | " << num(phases.edges) << " s (" << num(counts.edges / phases.edges, "%.0f")
            << "/s) | " << num(phases.rebuild) << " s | " << num(save) << " s | " << num(whole)
            << " s | " << mib(platform::process_peak_resident_bytes()) << " | "
            << mib(fs::file_size(out)) << " |" << std::endl;
  fs::remove(out);
}

// The reader alone: blocks cut into records and records split into fields, on this thread.
void run_reader(const fs::path& rels) {
  const auto start = std::chrono::steady_clock::now();
  admin::CsvBlockReader reader(rels, ',', std::size_t{8} << 20);
  admin::CsvChunk chunk;
  std::vector<std::string_view> fields;
  std::string scratch;
  std::uint64_t records = 0, field_bytes = 0;
  while (reader.next(chunk)) {
    for (const admin::CsvRecordSpan& r : chunk.records) {
      admin::split_csv_record(std::string_view(chunk.data).substr(r.begin, r.end - r.begin), ',',
                              fields, scratch);
      for (std::string_view f : fields) field_bytes += f.size();
      ++records;
    }
  }
  const double s = seconds_since(start);
  const double bytes = static_cast<double>(fs::file_size(rels));
  // The part that stays serial in the import: reading and cutting blocks into records.
  const auto cut_start = std::chrono::steady_clock::now();
  admin::CsvBlockReader cutter(rels, ',', std::size_t{8} << 20);
  std::uint64_t cut = 0;
  while (cutter.next(chunk)) cut += chunk.records.size();
  const double cs = seconds_since(cut_start);
  std::cout << "\nreader alone, one core: " << records << " records of r.csv (" << mib(bytes)
            << ") cut and split in " << num(s, "%.3f") << " s: " << num(bytes / s / 1e9)
            << " GB/s; cut into " << cut << " records only: " << num(cs, "%.3f") << " s, "
            << num(bytes / cs / 1e9) << " GB/s\n";
}

// The script import on one core (it runs on the calling thread), quiet.
void run_cypher(const std::string& name, const fs::path& script, bool transactions) {
  platform::reset_process_peak_resident();
  const fs::path out = script.parent_path() / "bench.lmvb";
  admin::Progress quiet(stderr, false);
  admin::CypherImportCounts counts;
  admin::CypherImportTuning tuning;
  tuning.statement_transactions = transactions;
  tuning.counts = &counts;
  const auto start = std::chrono::steady_clock::now();
  admin::run_cypher_import(script.string(), out.string(), false, {}, quiet, tuning);
  const double whole = seconds_since(start);
  const std::uint64_t peak = platform::process_peak_resident_bytes();
  const std::uint64_t estimate = core::load_database_file(out).graph.memory_estimate();
  std::cout << "| " << name << " | " << (transactions ? "yes" : "no") << " | " << counts.executed
            << " | " << counts.nodes << " | " << counts.edges << " | " << counts.indexes_created
            << " | " << num(whole) << " s | " << num(counts.executed / whole, "%.0f") << " | "
            << num(whole / counts.executed * 1e6) << " µs | " << mib(peak) << " | "
            << mib(estimate) << " | " << mib(fs::file_size(out)) << " |" << std::endl;
  fs::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("The CSV bulk import on a generated social graph", "admin_import_bench");
  std::string preset = "small";
  std::string data;
  std::vector<int> workers = {0, 1};
  app.add_option("--preset", preset, "Generator preset (tiny, small, medium)")->capture_default_str();
  app.add_option("--data", data, "A generator output folder (nodes.csv, rels.csv) instead");
  std::string converted;
  app.add_option("--converted", converted,
                 "A folder with n.csv and r.csv already converted (kept; the output goes there)");
  app.add_option("--workers", workers, "Worker counts to run (0: every processor)")
      ->capture_default_str();
  bool reader_only = false;
  app.add_flag("--reader-only", reader_only, "Measure only the reader");
  bool cypher = false;
  app.add_flag("--cypher", cypher, "Measure the Cypher script import of import.cypher instead");
  std::vector<int> transactions = {1, 0};
  app.add_option("--transactions", transactions,
                 "Script runs: 1 with a transaction per statement, 0 without")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    if (!converted.empty()) {
      const fs::path dir = converted;
      std::cout << "| data | workers | nodes | relationships | node phase | relationship phase | "
                   "rebuild | save | whole run | peak resident | file |\n"
                << "|---|---|---|---|---|---|---|---|---|---|---|" << std::endl;
      if (!reader_only) {
        for (int w : workers) run_import(dir.filename().string(), dir, w);
      }
      for (int pass = 0; pass < (reader_only ? 3 : 1); ++pass) run_reader(dir / "r.csv");
      return 0;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("admin_import_bench_" + std::to_string(platform::monotonic_ns()));
    fs::create_directories(dir);
    fs::path source = data;
    if (source.empty()) {
      source = dir / "gen";
      std::cerr << "generating the " << preset << " graph into " << source << "\n";
      std::vector<std::string> gen_args{find_gen_script().string(), "--preset", preset, "--out",
                                        source.string()};
      if (cypher) gen_args.push_back("--cypher");
      if (platform::run_program("python3", gen_args) != 0) {
        throw std::runtime_error("the generator failed");
      }
    } else {
      preset = fs::path(data).filename().string();
    }
    if (cypher) {
      std::cout << "| data | transactions | statements | nodes | relationships | indexes | "
                   "whole run | stmt/s | per statement | peak resident | store estimate | file |\n"
                << "|---|---|---|---|---|---|---|---|---|---|---|---|" << std::endl;
      for (int t : transactions) run_cypher(preset, source / "import.cypher", t != 0);
      fs::remove_all(dir);
      return 0;
    }
    convert(source / "nodes.csv", dir / "n.csv", ":ID,id,age,name", true);
    convert(source / "rels.csv", dir / "r.csv", ":START_ID,:END_ID", false);
    if (data.empty()) fs::remove_all(source);
    std::cout << "| data | workers | nodes | relationships | node phase | relationship phase | "
                 "rebuild | save | whole run | peak resident | file |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|" << std::endl;
    if (!reader_only) {
      for (int w : workers) run_import(preset, dir, w);
    }
    for (int pass = 0; pass < (reader_only ? 3 : 1); ++pass) run_reader(dir / "r.csv");
    fs::remove_all(dir);
  } catch (const std::exception& e) {
    std::cerr << "admin_import_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
