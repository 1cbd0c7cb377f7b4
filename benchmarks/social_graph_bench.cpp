// The social-graph benchmark: loads a generated social graph (users and friendships) through the
// session API, creates the indexes on :User(id) and :User(age) with Cypher, then times the query
// set over the parameter lists of params.json and prints one Markdown table line per query:
// p50, p99, rows per run, the peak resident size while the query ran, and the target.
//
// A sample is one statement as a user sees it: open the transaction, compile (or take the plan
// cache's plan), run, and pull every row. Reads come first; the writes (new nodes, new
// relationships, a property set) run last, each in its own committed write transaction, so they
// cannot change what a read answers.
//
//   taskset -c 3 build/benchmarks/social_graph_bench --data /path/to/small --passes 3
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/plan_cache.h"
#include "cypher/session/session.h"
#include "benchmarks/social_graph_data.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using namespace lumivale;
using cypher::CypherValue;
namespace session = cypher::session;
namespace fs = std::filesystem;
using bench::ParamLists;
using bench::data_preset;
using bench::load_graph;
using bench::read_params;
using bench::run_statement;

// Which parameter list a query draws from.
enum class Params { None, Id, Pair, NewId };

struct QuerySpec {
  const char* name;
  const char* text;
  Params params;
  bool writes;
  const char* target_small;   // p50 target on the small preset, "" when none
  const char* target_medium;  // p50 target on the medium preset, "" when none
};

// The query set, in the order it runs: every read before the first write.
const QuerySpec kQueries[] = {
    {"single_vertex_read", "MATCH (n:User {id: $id}) RETURN n", Params::Id, false, "5 µs", ""},
    {"single_vertex_property", "MATCH (n:User {id: $id}) RETURN n.age", Params::Id, false, "", ""},
    {"expansion_1", "MATCH (s:User {id: $id})-->(n:User) RETURN n.id", Params::Id, false, "", ""},
    {"expansion_2", "MATCH (s:User {id: $id})-->()-->(n:User) RETURN DISTINCT n.id", Params::Id,
     false, "", ""},
    {"expansion_4", "MATCH (s:User {id: $id})-->()-->()-->()-->(n:User) RETURN DISTINCT n.id",
     Params::Id, false, "0.6 s", ""},
    {"neighbours_2", "MATCH (s:User {id: $id})-[*1..2]->(n:User) RETURN DISTINCT n.id", Params::Id,
     false, "", ""},
    {"scan_expand", "MATCH (n:User)-[:Friend]->(m:User) RETURN n.id, m.id", Params::None, false,
     "0.45 s", ""},
    {"scan_expand_2hop", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN DISTINCT m.id",
     Params::None, false, "200 ms", ""},
    {"scan_expand_2hop_filter",
     "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) WHERE m.age > 50 RETURN DISTINCT m.id",
     Params::None, false, "30 ms", ""},
    {"scan_project", "MATCH (n:User) RETURN n.age, n.name", Params::None, false, "", ""},
    {"scan_agg_global", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN count(m)",
     Params::None, false, "10 ms", ""},
    {"scan_agg_grouped", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN m.age, count(*)",
     Params::None, false, "70 ms", ""},
    // Shapes beside the two above, which no aggregation shortcut names.
    {"scan_agg_sum", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN sum(m.age)",
     Params::None, false, "", ""},
    {"scan_agg_distinct",
     "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN count(DISTINCT m)", Params::None,
     false, "", ""},
    {"scan_agg_computed_key",
     "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN m.age % 10 AS k, count(*)",
     Params::None, false, "", ""},
    // Grouped by the start (a group per user, or per age) over two steps: DISTINCT and counts per
    // group, with filters on the middle and the end.
    {"grouped_distinct_2hop",
     "MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) "
     "RETURN n.id, count(DISTINCT m) AS c ORDER BY c DESC, n.id LIMIT 3",
     Params::None, false, "", ""},
    {"grouped_collect_distinct_2hop",
     "MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) WHERE n.id < 1000 "
     "RETURN n.id, collect(DISTINCT m.id)[0..2] AS c ORDER BY n.id LIMIT 3",
     Params::None, false, "", ""},
    {"grouped_count_filtered_2hop",
     "MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) "
     "WHERE x.age >= 30 AND x.age < 35 AND m.age > 60 RETURN n.age, count(*)",
     Params::None, false, "", ""},
    {"grouped_distinct_filtered_2hop",
     "MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) "
     "WHERE x.age >= 30 AND x.age < 35 AND m.age > 60 RETURN n.age, count(DISTINCT m)",
     Params::None, false, "", ""},
    {"grouped_distinct_age_2hop",
     "MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) RETURN n.age, count(DISTINCT m)",
     Params::None, false, "", ""},
    {"start_distinct_filtered_2hop",
     "MATCH (n:User)-[:Friend]->(x:User)-[:Friend]->(m:User) "
     "WHERE x.age >= 30 AND x.age < 35 AND m.age > 60 "
     "RETURN n.id, count(DISTINCT m) AS c ORDER BY c DESC, n.id LIMIT 3",
     Params::None, false, "", ""},
    {"count", "MATCH (n) RETURN count(n), count(n.age)", Params::None, false, "0.4 ms", "6 ms"},
    {"min_max_avg", "MATCH (n) RETURN min(n.age), max(n.age), avg(n.age)", Params::None, false,
     "1 ms", ""},
    {"group_by_age", "MATCH (n:User) RETURN n.age, count(*)", Params::None, false, "1.5 ms",
     "15 ms"},
    {"aggregate_with_filter", "MATCH (n:User) WHERE n.age >= 18 RETURN n.age, count(*)",
     Params::None, false, "1.5 ms", ""},
    {"optional_two_hop_count",
     "MATCH (n:User) OPTIONAL MATCH (n)-[:Friend]->()-[:Friend]->(m:User) RETURN count(m)",
     Params::None, false, "", ""},
    // Rows of an OPTIONAL MATCH counted per start, beside the same chain matched plainly: each
    // start with no match still counts once, and every group of starts appears.
    {"two_hop_count_star", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m) RETURN count(*) AS c",
     Params::None, false, "", ""},
    {"optional_two_hop_count_star",
     "MATCH (n:User) OPTIONAL MATCH (n)-[:Friend]->()-[:Friend]->(m) RETURN count(*) AS c",
     Params::None, false, "", ""},
    {"two_hop_grouped",
     "MATCH (n:User)-[:Friend]->()-[:Friend]->(m) RETURN n.age AS a, count(m) AS c ORDER BY a",
     Params::None, false, "", ""},
    {"optional_two_hop_grouped",
     "MATCH (n:User) OPTIONAL MATCH (n)-[:Friend]->()-[:Friend]->(m) "
     "RETURN n.age AS a, count(m) AS c ORDER BY a",
     Params::None, false, "", ""},
    {"optional_two_hop_grouped_star",
     "MATCH (n:User) OPTIONAL MATCH (n)-[:Friend]->()-[:Friend]->(m) "
     "RETURN n.age AS a, count(*) AS c, count(DISTINCT m) AS d ORDER BY a",
     Params::None, false, "", ""},
    // Bodies keyed on the outer row (200 outer rows): each seeks the index once per row.
    {"correlated_call",
     "MATCH (p:User) WHERE p.id <= 200 "
     "CALL { WITH p MATCH (a:User) WHERE a.id = p.id RETURN count(a) AS c } RETURN sum(c)",
     Params::None, false, "100 ms", ""},
    {"correlated_call_or",
     "MATCH (p:User) WHERE p.id <= 200 CALL (p) { MATCH (a:User) "
     "WHERE a.id = p.id OR a.id = p.id + 1 RETURN count(a) AS c } RETURN sum(c)",
     Params::None, false, "100 ms", ""},
    {"correlated_match_or",
     "MATCH (p:User) WHERE p.id <= 200 MATCH (a:User) WHERE a.id = p.id OR a.id = p.id + 1 "
     "RETURN count(a)",
     Params::None, false, "100 ms", ""},
    {"correlated_count_in",
     "MATCH (p:User) WHERE p.id <= 200 "
     "RETURN sum(COUNT { MATCH (a:User) WHERE a.id IN [p.id, p.id + 1] })",
     Params::None, false, "100 ms", ""},
    {"correlated_optional",
     "MATCH (p:User) WHERE p.id <= 200 OPTIONAL MATCH (a:User) WHERE a.id = p.id + 1 "
     "RETURN count(a)",
     Params::None, false, "100 ms", ""},
    {"shortest_path",
     "MATCH (n:User {id: $from}), (m:User {id: $to}) WITH n, m "
     "MATCH p = shortestPath((n)-[*..15]->(m)) RETURN [node IN nodes(p) | node.id] AS path",
     Params::Pair, false, "20 ms", ""},
    {"vertex_create", "CREATE (n:UserTemp {id: $id}) RETURN n", Params::NewId, true, "", ""},
    {"edge_create", "MATCH (a:User {id: $from}), (b:User {id: $to}) CREATE (a)-[:TempEdge]->(b)",
     Params::Pair, true, "", ""},
    {"vertex_update", "MATCH (n:User {id: $id}) SET n.property = -1", Params::Id, true, "", ""},
};

struct Options {
  std::string data;
  std::string preset = "small";
  std::string gen_script;
  std::string loader = "unwind";
  std::vector<std::string> queries;
  std::size_t runs = 1000;
  double max_seconds = 10;
  double timeout_seconds = 600;
  bool no_optimize = false;
  bool no_shortcuts = false;
  int passes = 1;
  std::optional<unsigned> cpu;
  double memory_limit_gb = 8;
  bool keep_data = false;
  bool memory_breakdown = false;
};

// ---- Running statements
// A read as a user runs it: transaction, compile, open, pull every record. Returns the rows.
std::size_t timed_read(core::SharedGraph& shared, std::string_view text,
                       const session::ParameterMap& params) {
  core::ReadTx tx = shared.begin_read();
  const session::CachedPreparedQuery prepared = session::prepare_cached(tx, text, params);
  session::PreparedStream opened = session::open_prepared_stream(tx, prepared.query, params);
  if (auto* done = std::get_if<session::QueryResult>(&opened)) return done->records.size();
  auto& stream = std::get<cypher::executor::ResultStream>(opened);
  std::size_t rows = 0;
  while (stream.next_output_record(tx)) ++rows;
  stream.finish();
  return rows;
}

std::size_t timed_write(core::SharedGraph& shared, std::string_view text,
                        const session::ParameterMap& params) {
  core::WriteTx tx = shared.begin_write();
  const std::size_t rows = session::execute_query(tx, text, params).records.size();
  tx.commit();
  return rows;
}

// ---- Measuring
// ------------------------------------------------------------------------------------

struct Measured {
  std::vector<std::int64_t> samples_ns;
  std::uint64_t rows = 0;
  std::uint64_t peak_rss = 0;
  std::string error;
  std::int64_t p50() const { return percentile(0.50); }
  std::int64_t p99() const { return percentile(0.99); }
  std::int64_t percentile(double q) const {
    if (samples_ns.empty()) return 0;
    std::vector<std::int64_t> sorted = samples_ns;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
  }
};

session::ParameterMap params_for(const QuerySpec& q, const ParamLists& lists, std::size_t i,
                                 bool warmup, std::int64_t& next_id) {
  session::ParameterMap params;
  switch (q.params) {
    case Params::None:
      break;
    case Params::Id: {
      const auto& ids = warmup ? lists.warmup_ids : lists.ids;
      params.emplace("id", CypherValue::integer(ids[i % ids.size()]));
      break;
    }
    case Params::Pair: {
      const auto& pairs = warmup ? lists.warmup_pairs : lists.pairs;
      const auto& [from, to] = pairs[i % pairs.size()];
      params.emplace("from", CypherValue::integer(from));
      params.emplace("to", CypherValue::integer(to));
      break;
    }
    case Params::NewId:
      params.emplace("id", CypherValue::integer(next_id++));
      break;
  }
  return params;
}

// One pass of one query: the warm-up list (parameterised queries) or one discarded run (the
// others, unless it alone took a quarter of the budget: then it counts), then samples until
// `runs` or the time budget, at least one.
Measured measure(core::SharedGraph& shared, const QuerySpec& q, const ParamLists& lists,
                 const Options& opt, std::int64_t& next_id) {
  Measured m;
  platform::reset_process_peak_resident();
  const std::int64_t budget_ns = static_cast<std::int64_t>(opt.max_seconds * 1e9);
  auto run = [&](const session::ParameterMap& params) {
    cypher::eval::QueryContext outer;
    outer.deadline_ns =
        platform::monotonic_ns() + static_cast<std::int64_t>(opt.timeout_seconds * 1e9);
    outer.optimize = !opt.no_optimize;
    outer.aggregation_shortcuts = !opt.no_shortcuts;
    cypher::eval::QueryContextGuard guard(outer);
    return q.writes ? timed_write(shared, q.text, params) : timed_read(shared, q.text, params);
  };
  try {
    const std::int64_t warm_start = platform::monotonic_ns();
    std::size_t warmups = 1;
    if (q.params == Params::Id) warmups = lists.warmup_ids.size();
    if (q.params == Params::Pair) warmups = lists.warmup_pairs.size();
    if (q.params == Params::NewId) warmups = lists.warmup_ids.size();
    for (std::size_t i = 0; i < warmups; ++i) {
      const session::ParameterMap params = params_for(q, lists, i, true, next_id);
      const std::int64_t t0 = platform::monotonic_ns();
      const std::size_t rows = run(params);
      const std::int64_t took = platform::monotonic_ns() - t0;
      if (q.params == Params::None && took * 4 > budget_ns) {
        m.samples_ns.push_back(took);
        m.rows += rows;
      }
      if (platform::monotonic_ns() - warm_start > budget_ns) break;
    }
    const std::int64_t start = platform::monotonic_ns();
    for (std::size_t i = 0; m.samples_ns.size() < opt.runs; ++i) {
      if (!m.samples_ns.empty() && platform::monotonic_ns() - start > budget_ns) break;
      const session::ParameterMap params = params_for(q, lists, i, false, next_id);
      const std::int64_t t0 = platform::monotonic_ns();
      const std::size_t rows = run(params);
      m.samples_ns.push_back(platform::monotonic_ns() - t0);
      m.rows += rows;
    }
  } catch (const cypher::CypherError& e) {
    m.error = e.what();
  } catch (const std::exception& e) {
    m.error = e.what();
  }
  m.peak_rss = platform::process_peak_resident_bytes();
  return m;
}

std::string duration_text(std::int64_t ns) {
  char buf[32];
  const double v = static_cast<double>(ns);
  if (ns >= 1'000'000'000) {
    std::snprintf(buf, sizeof buf, "%.2f s", v / 1e9);
  } else if (ns >= 1'000'000) {
    std::snprintf(buf, sizeof buf, "%.2f ms", v / 1e6);
  } else if (ns >= 1'000) {
    std::snprintf(buf, sizeof buf, "%.1f µs", v / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%lld ns", static_cast<long long>(ns));
  }
  return buf;
}

std::string megabytes(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

std::string rows_text(const Measured& m) {
  if (m.samples_ns.empty()) return "-";
  char buf[32];
  const double per = static_cast<double>(m.rows) / static_cast<double>(m.samples_ns.size());
  if (per == static_cast<double>(static_cast<std::uint64_t>(per))) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(per));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", per);
  }
  return buf;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int run(const Options& opt) {
  if (opt.cpu && !platform::pin_to_processor(*opt.cpu)) {
    std::cerr << "cannot pin to processor " << *opt.cpu << "\n";
    return 2;
  }
  std::vector<const QuerySpec*> chosen;
  for (const QuerySpec& q : kQueries) {
    if (opt.queries.empty() ||
        std::find(opt.queries.begin(), opt.queries.end(), q.name) != opt.queries.end()) {
      chosen.push_back(&q);
    }
  }
  for (const std::string& name : opt.queries) {
    if (std::none_of(std::begin(kQueries), std::end(kQueries),
                     [&](const QuerySpec& q) { return name == q.name; })) {
      std::cerr << "unknown query '" << name << "'\n";
      return 2;
    }
  }

  std::optional<fs::path> generated;
  const fs::path dir = bench::social_graph_dir(opt.data, opt.preset, opt.gen_script, generated);
  std::string preset = opt.preset;
  if (!generated) {
    if (auto named = data_preset(dir)) preset = *named;
  }

  const ParamLists lists = read_params(dir);
  core::set_memory_limit(static_cast<std::uint64_t>(opt.memory_limit_gb * 1e9));
  core::SharedGraph shared{core::GraphStore()};
  const std::int64_t load_start = platform::monotonic_ns();
  load_graph(shared, dir, opt.loader);
  const std::int64_t load_ns = platform::monotonic_ns() - load_start;
  if (generated && !opt.keep_data) fs::remove_all(*generated);

  std::uint64_t nodes = 0, rels = 0;
  {
    session::ParameterMap none;
    core::ReadTx tx = shared.begin_read();
    auto r = session::execute_query(tx, "MATCH (n) RETURN count(n)", none);
    nodes = static_cast<std::uint64_t>(r.records.at(0)[0].as_int());
    r = session::execute_query(tx, "MATCH ()-[r]->() RETURN count(r)", none);
    rels = static_cast<std::uint64_t>(r.records.at(0)[0].as_int());
  }
  const std::uint64_t rss_after_load = platform::process_resident_bytes();
  const std::uint64_t estimate = shared.graph().memory_estimate();

  if (opt.memory_breakdown) {
    const core::GraphStore& g = shared.graph();
    for (const core::GraphStore::MemoryPart& part : g.memory_breakdown()) {
      std::cout << "# " << part.name << " " << megabytes(part.bytes) << "\n";
    }
    for (const auto& [name, adj] : {std::pair{"out", &g.outgoing()}, std::pair{"in", &g.incoming()}}) {
      std::cout << "# adjacency " << name << ": " << adj->entries().size() << " places ("
                << adj->entries().capacity() << " reserved), " << adj->unused_entries()
                << " unused, " << adj->spare_entries() << " spare\n";
    }
  }
  std::cout << "# social graph, preset " << preset << ": " << nodes << " nodes, " << rels
            << " relationships, loaded in " << duration_text(load_ns) << " (" << opt.loader << ")\n"
            << "# resident after load " << megabytes(rss_after_load) << ", memory_estimate() "
            << megabytes(estimate) << "; best of " << opt.passes << " pass(es), up to " << opt.runs
            << " runs or " << opt.max_seconds << " s per pass; load average " << load_average()
            << "\n\n"
            << "| query | p50 | p99 | rows | runs | peak resident | target (p50) |\n"
            << "|---|--:|--:|--:|--:|--:|--:|\n"
            << std::flush;

  std::int64_t next_id = lists.next_id;
  for (const QuerySpec* q : chosen) {
    std::optional<Measured> best;
    for (int pass = 0; pass < std::max(1, opt.passes); ++pass) {
      Measured m = measure(shared, *q, lists, opt, next_id);
      if (!m.error.empty()) {
        best = std::move(m);
        break;
      }
      if (!best || m.p50() < best->p50()) best = std::move(m);
    }
    const char* target = preset == "medium"  ? q->target_medium
                         : preset == "small" ? q->target_small
                                             : "";
    const std::string target_text = *target ? std::string("≤ ") + target : "";
    std::cout << "| " << q->name << " | ";
    if (!best->error.empty()) {
      std::cout << "error: " << best->error << " | | | | " << megabytes(best->peak_rss) << " | "
                << target_text << " |\n";
    } else {
      std::cout << duration_text(best->p50()) << " | " << duration_text(best->p99()) << " | "
                << rows_text(*best) << " | " << best->samples_ns.size() << " | "
                << megabytes(best->peak_rss) << " | " << target_text << " |\n";
    }
    std::cout << std::flush;
  }
  std::cout << "\n# peak resident over the whole run "
            << megabytes(platform::process_peak_resident_bytes())
            << " (since the last reset); load average " << load_average() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  CLI::App app{"Social-graph benchmark: load the generated graph, time the query set"};
  app.add_option("--data", opt.data,
                 "Folder with nodes.csv, rels.csv and params.json (default: generate one into a "
                 "temporary folder)");
  app.add_option("--preset", opt.preset, "Preset to generate: tiny, small or medium")
      ->check(CLI::IsMember({"tiny", "small", "medium"}));
  app.add_option("--gen-script", opt.gen_script, "Path of gen_social_graph.py");
  app.add_option("--loader", opt.loader,
                 "unwind: batches of 50,000 rows as parameters; load-csv: one LOAD CSV statement "
                 "per file")
      ->check(CLI::IsMember({"unwind", "load-csv"}));
  app.add_option("--query", opt.queries, "Run only these queries (comma-separated names)")
      ->delimiter(',');
  app.add_option("--runs", opt.runs, "Samples per pass at most (default 1000)");
  app.add_option("--max-seconds", opt.max_seconds,
                 "Time budget of one pass of one query; at least one sample is taken (default 10)");
  app.add_option("--timeout-seconds", opt.timeout_seconds,
                 "Deadline of one statement (default 600)");
  app.add_option("--passes", opt.passes, "Passes per query; the best p50 is reported (default 1)");
  app.add_option("--cpu", opt.cpu, "Run on this processor only");
  app.add_option("--memory-limit-gb", opt.memory_limit_gb,
                 "The process memory limit queries run under (default 8)");
  app.add_flag("--keep-data", opt.keep_data, "Keep a generated data folder");
  app.add_flag("--memory-breakdown", opt.memory_breakdown,
               "After the load, print the store's memory by structure and the adjacency arrays' "
               "unused and spare places");
  app.add_flag("--no-optimize", opt.no_optimize,
               "Queries run as planned, without the optimizer's rewrites (the load is unchanged)");
  app.add_flag("--no-shortcuts", opt.no_shortcuts,
               "Queries take the general routes: no aggregation shortcuts (the load is unchanged)");
  CLI11_PARSE(app, argc, argv);
  try {
    return run(opt);
  } catch (const std::exception& e) {
    std::cerr << "social_graph_bench: " << e.what() << "\n";
    return 1;
  }
}
