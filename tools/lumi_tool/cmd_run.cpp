// lumi-inspect run: runs statements in order through the session API on one graph, each in its own
// transaction, and prints one JSON object per record; the first error prints its line and stops.
// The graph is an in-memory fixture, or with --db a database file opened the way a server opens it
// (lock held for the whole run, journal and redo log settled) but only for reading: statements
// that would write are refused and the file is released without a checkpoint, never changed.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/apoc_base/trigger_registry.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "ml_procedures/model_store.h"
#include "cypher/session/session.h"
#include "cypher/settings/settings.h"
#include "gql/runner/runner.h"
#include "platform/clock.h"
#include "tools/lumi_tool/command.h"
#include "tools/lumi_tool/json_values.h"

namespace lumivale::tools {
namespace {

using cypher::CypherValue;
using cypher::ValueKind;

void write_result_value(std::ostream& out, const CypherValue& v);

// Stored values print as the values they read back as: lists as arrays.
void write_properties(std::ostream& out, const core::PropertyMap& props) {
  out << '{';
  bool first = true;
  for (const auto& [key, value] : props) {
    if (!first) out << ',';
    first = false;
    write_json_string(out, key);
    out << ':';
    write_result_value(out, cypher::property_to_value(value));
  }
  out << '}';
}

// Nodes, relationships and paths as objects; lists and maps recursively; scalars as JSON.
void write_result_value(std::ostream& out, const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::List: {
      out << '[';
      bool first = true;
      for (const CypherValue& item : v.as_list()) {
        if (!first) out << ',';
        first = false;
        write_result_value(out, item);
      }
      out << ']';
      return;
    }
    case ValueKind::Map: {
      out << '{';
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out << ',';
        first = false;
        write_json_string(out, key);
        out << ':';
        write_result_value(out, item);
      }
      out << '}';
      return;
    }
    case ValueKind::Node: {
      const cypher::NodeValue& n = v.as_node();
      out << "{\"id\":" << n.id << ",\"labels\":[";
      for (std::size_t i = 0; i < n.labels.size(); ++i) {
        if (i > 0) out << ',';
        write_json_string(out, n.labels[i]);
      }
      out << "],\"properties\":";
      write_properties(out, n.properties);
      out << '}';
      return;
    }
    case ValueKind::Edge: {
      const cypher::EdgeValue& e = v.as_edge();
      out << "{\"id\":" << e.id << ",\"type\":";
      write_json_string(out, e.edge_type);
      out << ",\"start\":" << e.source << ",\"end\":" << e.target << ",\"properties\":";
      write_properties(out, e.properties);
      out << '}';
      return;
    }
    case ValueKind::Path: {
      const cypher::PathValue& p = v.as_path();
      out << "{\"nodes\":";
      write_result_value(out, CypherValue::list(p.nodes));
      out << ",\"relationships\":";
      write_result_value(out, CypherValue::list(p.edges));
      out << '}';
      return;
    }
    default:
      write_json_scalar(out, v);
  }
}

void write_record(std::ostream& out, const std::vector<std::string>& columns,
                  const cypher::executor::Record& record) {
  out << '{';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out << ',';
    write_json_string(out, columns[i]);
    out << ':';
    write_result_value(out, record[i]);
  }
  out << "}\n";
}

void write_summary(std::ostream& out, const std::vector<std::string>& columns,
                   cypher::executor::QueryKind kind, const cypher::eval::QueryStatistics& s) {
  out << "{\"columns\":[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out << ',';
    write_json_string(out, columns[i]);
  }
  out << "],\"kind\":" << static_cast<int>(kind) << ",\"stats\":{";
  const auto counters = cypher::eval::named_counters(s);
  for (std::size_t i = 0; i < std::size(counters); ++i) {
    if (i > 0) out << ',';
    out << '"' << counters[i].first << "\":" << counters[i].second;
  }
  out << "}}\n";
}

struct Options {
  std::vector<std::string> queries;
  std::string db;
  std::string fixture;
  std::string params;
  std::string models_dir;
  std::optional<std::int64_t> timeout_ms;
  std::uint64_t memory_limit = 0;
  bool summary = false;
  bool no_shortcuts = false;
  bool no_optimize = false;
  bool read_tx = false;
  std::vector<std::string> settings;
  std::vector<std::string> triggers;  // NAME=QUERY
  std::string import_dir;
  std::string database;
  std::string dialect = "cypher";
};

// Thrown for a statement that would write to a graph opened read-only.
struct WriteRefused {};

// One statement in its own transaction: a write transaction, committed on success, when the plan
// writes; a read transaction otherwise. With `read_only`, a plan that writes is refused before it
// runs (EXPLAIN runs nothing and is allowed). The statement is compiled once, on a read
// transaction, and the plan runs on the transaction its kind asks for.
cypher::executor::QueryResult run_one(core::SharedGraph& shared, const std::string& query,
                                      const cypher::session::ParameterMap& params, bool read_only,
                                      bool read_tx, bool gql) {
  const cypher::session::InProcessListing listed(query);
  if (gql) {
    // Compiled on a read view first, so the plan decides which transaction it needs.
    std::optional<core::ReadTx> probe(shared.begin_read());
    const cypher::session::PreparedQuery prepared =
        gql::prepare_gql_program(*probe, query, params).query;
    const bool reads = prepared.kind == cypher::session::QueryKind::Read;
    if (!reads && read_only) throw WriteRefused{};
    if (reads || read_tx) return gql::run_gql_program(*probe, query, params).result;
    probe.reset();
    core::WriteTx tx = shared.begin_write();
    cypher::executor::QueryResult result = gql::run_gql_program(tx, query, params).result;
    tx.commit();
    return result;
  }
  if (read_tx) {
    // As a read-mode explicit transaction runs it: the view itself refuses what would write.
    core::ReadTx tx = shared.begin_read();
    return cypher::session::execute_query(tx, query, params);
  }
  std::optional<core::ReadTx> probe(shared.begin_read());
  const cypher::session::PreparedQuery prepared =
      cypher::session::prepare_query(*probe, query, params);
  const bool reads = prepared.kind == cypher::session::QueryKind::Read ||
                     (read_only && prepared.mode == cypher::ast::StatementMode::Explain);
  if (!reads && read_only) throw WriteRefused{};
  if (reads) return cypher::session::execute_prepared(*probe, prepared, params);
  probe.reset();
  core::WriteTx tx = shared.begin_write();
  cypher::executor::QueryResult result = cypher::session::execute_prepared(tx, prepared, params);
  tx.commit();
  return result;
}

// A database file held for the run: locked from the open to the end, then released without a
// checkpoint, whatever happened, so the file stays exactly as it was.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      throw Failure{"--db: no database file at '" + path + "'", 2};
    }
    try {
      // Snapshot mode: the redo log is replayed into memory but never opened for appending.
      db_ = core::open_database_file(path, false);
    } catch (...) {
      throw open_failure();
    }
  }
  ~HeldDatabase() {
    if (db_) core::Database::take_loaded_graph(std::move(db_));
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;
  core::SharedGraph& shared() { return db_->shared(); }

 private:
  std::unique_ptr<core::Database> db_;
};

void install_triggers(const std::vector<std::string>& specs) {
  for (const std::string& spec : specs) {
    const auto eq = spec.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw Failure{"--trigger: expected NAME=QUERY, got '" + spec + "'", 2};
    }
    cypher::apoc_trigger::add_trigger({spec.substr(0, eq), spec.substr(eq + 1), {}, {}, false, ""});
  }
}

void run_statements(core::SharedGraph& shared, const Options& opt,
                    const cypher::session::ParameterMap& params, bool read_only) {
  install_triggers(opt.triggers);
  for (const std::string& query : opt.queries) {
    std::ostringstream out;
    try {
      const cypher::executor::QueryResult result =
          run_one(shared, query, params, read_only, opt.read_tx, opt.dialect == "gql");
      for (const auto& record : result.records) write_record(out, result.columns, record);
      if (result.plan) {
        out << "{\"plan\":";
        write_result_value(out, *result.plan);
        out << "}\n";
      }
      if (opt.summary) write_summary(out, result.columns, result.kind, result.statistics);
      std::cout << out.str();
    } catch (const cypher::CypherError& e) {
      std::cout << "{\"error\":";
      write_json_string(std::cout, e.what());
      std::cout << "}\n";
      throw Failure{"", 1};
    } catch (const WriteRefused&) {
      std::cout << "{\"error\":";
      write_json_string(std::cout,
                        "--db opens the file read-only: this statement writes and was not run");
      std::cout << "}\n";
      throw Failure{"", 1};
    }
  }
}

void run(const Options& opt) {
  if (!opt.db.empty() && !opt.fixture.empty()) {
    throw Failure{"--db and --fixture name two graphs: give one of them", 2};
  }
  core::GraphStore store;
  if (!opt.fixture.empty() && !core::build_sample_graph(store, opt.fixture)) {
    throw Failure{"--fixture: unknown fixture '" + opt.fixture +
                      "' (known: small, label:N, complete:N, indexed:N, classes:N:C)",
                  2};
  }
  cypher::session::ParameterMap params;
  if (!opt.params.empty()) params = parse_params_json(opt.params);
  // The deadline and the shortcut and optimizer switches are the front end's: placed in the thread,
  // each statement takes them over.
  cypher::eval::QueryContext outer;
  if (opt.timeout_ms) outer.deadline_ns = platform::monotonic_ns() + *opt.timeout_ms * 1000000;
  outer.aggregation_shortcuts = !opt.no_shortcuts;
  outer.optimize = !opt.no_optimize;
  outer.database = opt.database;
  cypher::eval::QueryContextGuard guard(outer);
  // The same process-wide limit the server sets at start-up: loads and queries obey it.
  core::set_memory_limit(opt.memory_limit);
  for (const std::string& setting : opt.settings) {
    const auto eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw Failure{"--setting: expected NAME=VALUE, got '" + setting + "'", 2};
    }
    cypher::settings::register_setting(setting.substr(0, eq), setting.substr(eq + 1), "", "");
  }

  // The developer's own files are read as named, unless the server's confinement is asked for.
  if (!opt.import_dir.empty()) {
    cypher::csv::ExternalAccessPolicy policy;
    policy.import_directory = std::filesystem::absolute(opt.import_dir);
    cypher::csv::set_external_access_policy(policy);
  }

  // As the server does at start-up: the model files of the directory, before any statement.
  if (!opt.models_dir.empty()) {
    const auto counts = ml_procedures::model_store().load_directory(opt.models_dir);
    if (counts.loaded != 0 || counts.failed != 0) {
      std::cerr << "loaded " << counts.loaded << " ML model(s) from " << opt.models_dir << " ("
                << counts.failed << " failed)\n";
    }
  }

  if (!opt.db.empty()) {
    HeldDatabase db(opt.db);
    run_statements(db.shared(), opt, params, true);
    return;
  }
  core::SharedGraph shared(std::move(store));
  run_statements(shared, opt, params, false);
}

const Registration reg(
    "run", "Run statements in order, each in its own transaction, as JSON", [](CLI::App& sub) {
      auto opt = std::make_shared<Options>();
      sub.add_option("query", opt->queries, "The statements")->required();
      sub.add_option("--db", opt->db,
                     "A database file (.lmvb), locked for the run and opened read-only: statements "
                     "that write are refused and the file is never changed");
      sub.add_option("--fixture", opt->fixture,
                     "A built-in graph: small, label:N, complete:N, indexed:N or classes:N:C");
      sub.add_option("--params", opt->params, "Parameters as one JSON object");
      sub.add_option("--models-dir", opt->models_dir,
                     "Load the .lmvmodel model files of DIR first, and keep stored models there");
      sub.add_option("--timeout-ms", opt->timeout_ms, "Statement time-out in milliseconds");
      sub.add_option("--memory-limit", opt->memory_limit, "Server memory limit in bytes (0: none)");
      sub.add_flag("--read-only", opt->read_tx,
                   "Run every statement on a read transaction, as a read-mode transaction would");
      sub.add_option("--trigger", opt->triggers,
                     "Install a trigger NAME=QUERY before the statements run (repeatable)")
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      sub.add_option("--setting", opt->settings,
                     "Register a setting NAME=VALUE before the statements run (repeatable)");
      sub.add_option("--import-dir", opt->import_dir,
                     "Confine LOAD CSV's files to this directory, as the server does");
      sub.add_option("--database", opt->database,
                     "The database name the statements run under, as a server names it (the "
                     "graph catalog keeps one list per database)");
      sub.add_option("--dialect", opt->dialect, "The language of the statements: cypher or gql")
          ->check(CLI::IsMember({"cypher", "gql"}));
      sub.add_flag("--summary", opt->summary, "Also print the columns, query kind and counters");
      sub.footer(
          "Each record prints as one JSON object. Nodes, relationships and paths print as objects, "
          "stored lists as arrays; a float that is not finite prints as {\"$float\":\"NaN\"}, "
          "{\"$float\":\"Infinity\"} or {\"$float\":\"-Infinity\"}, a byte array as "
          "{\"$bytes\":\"<hex digits>\"}.");
      sub.add_flag("--no-shortcuts", opt->no_shortcuts,
                   "Every aggregation takes the general route over drained rows, and every "
                   "pattern predicate runs its planned body");
      sub.add_flag("--no-optimize", opt->no_optimize,
                   "Every statement runs as planned, without the optimizer's rewrites");
      sub.callback([opt] { run(*opt); });
    });

}  // namespace
}  // namespace lumivale::tools
