#include "benchmarks/social_graph_data.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "core/tx/read_tx.h"
#include "core/tx/write_tx.h"
#include "cypher/session/session.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace lumivale::bench {

using cypher::CypherValue;
namespace session = cypher::session;

// ---- Input
// ----------------------------------------------------------------------------------------

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The integers of the JSON value that follows "key": in params.json, a number or a (nested) list
// of numbers, read in order.
std::vector<std::int64_t> json_integers(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  std::size_t at = json.find(quoted);
  if (at == std::string::npos) throw std::runtime_error("params.json has no \"" + key + "\"");
  at = json.find(':', at + quoted.size()) + 1;
  std::vector<std::int64_t> out;
  int depth = 0;
  for (std::size_t i = at; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth <= 0) break;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t used = 0;
      out.push_back(std::stoll(json.substr(i, 24), &used));
      i += used - 1;
      if (depth == 0) break;
    } else if ((c == ',' || c == '}') && depth == 0) {
      break;
    }
  }
  return out;
}


std::vector<std::pair<std::int64_t, std::int64_t>> as_pairs(const std::vector<std::int64_t>& v) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) out.emplace_back(v[i], v[i + 1]);
  return out;
}

ParamLists read_params(const fs::path& dir) {
  const std::string json = read_file(dir / "params.json");
  ParamLists p;
  p.ids = json_integers(json, "ids");
  p.warmup_ids = json_integers(json, "warmup_ids");
  p.pairs = as_pairs(json_integers(json, "pairs"));
  p.warmup_pairs = as_pairs(json_integers(json, "warmup_pairs"));
  p.next_id = json_integers(json, "next_id_start").at(0);
  return p;
}

// The preset meta.json names, or none.
std::optional<std::string> data_preset(const fs::path& dir) {
  std::ifstream in(dir / "meta.json");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  std::size_t at = json.find("\"preset\"");
  if (at == std::string::npos) return std::nullopt;
  at = json.find('"', json.find(':', at) + 1);
  const std::size_t end = json.find('"', at + 1);
  if (at == std::string::npos || end == std::string::npos) return std::nullopt;
  return json.substr(at + 1, end - at - 1);
}

// The generator: the option, else shared/bench/ beside an ancestor of the working folder or of
// this program (the repository's sibling folder).
fs::path find_gen_script(const std::string& gen_script) {
  if (!gen_script.empty()) return gen_script;
  std::vector<fs::path> starts{fs::current_path()};
  if (auto exe = platform::executable_path()) starts.push_back(exe->parent_path());
  for (fs::path dir : starts) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      const fs::path candidate = dir / "shared" / "bench" / "gen_social_graph.py";
      if (fs::exists(candidate)) return candidate;
      if (dir == dir.parent_path()) break;
    }
  }
  throw std::runtime_error("gen_social_graph.py not found: give --data DIR or --gen-script PATH");
}

// ---- Running statements
// ---------------------------------------------------------------------------

// One statement in its own transaction: compiled on a read view, run there when it only reads,
// else run in a write transaction that commits.
std::size_t run_statement(core::SharedGraph& shared, std::string_view text,
                          const session::ParameterMap& params) {
  std::optional<core::ReadTx> probe(shared.begin_read());
  const session::PreparedQuery prepared = session::prepare_query(*probe, text, params);
  if (prepared.kind == session::QueryKind::Read) {
    return session::execute_prepared(*probe, prepared, params).records.size();
  }
  probe.reset();
  core::WriteTx tx = shared.begin_write();
  const std::size_t rows = session::execute_prepared(tx, prepared, params).records.size();
  tx.commit();
  return rows;
}


// ---- Loading
// --------------------------------------------------------------------------------------

// The fields of one CSV line (the generator writes no quotes or embedded commas).
void split_line(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

CypherValue integer_or_null(std::string_view field) {
  if (field.empty()) return CypherValue::null();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) {
    throw std::runtime_error("not an integer: " + std::string(field));
  }
  return CypherValue::integer(value);
}

// Sends the rows of a CSV file as lists of `batch` rows, each batch one write statement.
void load_batched(core::SharedGraph& shared, const fs::path& file, std::string_view statement,
                  std::size_t batch, bool integers_only) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::string line;
  std::getline(in, line);  // header
  CypherValue::List rows;
  std::vector<std::string_view> fields;
  auto flush = [&] {
    if (rows.empty()) return;
    session::ParameterMap params;
    params.emplace("rows", CypherValue::list(std::move(rows)));
    run_statement(shared, statement, params);
    rows = CypherValue::List();
    rows.reserve(batch);
  };
  rows.reserve(batch);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    CypherValue::List row;
    split_line(line, fields);
    row.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      row.push_back(integers_only || i < 2 ? integer_or_null(fields[i])
                                           : CypherValue::string(std::string(fields[i])));
    }
    rows.push_back(CypherValue::list(std::move(row)));
    if (rows.size() >= batch) flush();
  }
  flush();
}

void load_graph(core::SharedGraph& shared, const fs::path& dir, const std::string& loader) {
  const session::ParameterMap none;
  const std::string nodes = fs::absolute(dir / "nodes.csv").string();
  const std::string rels = fs::absolute(dir / "rels.csv").string();
  if (loader == "load-csv") {
    run_statement(shared,
                  "LOAD CSV WITH HEADERS FROM 'file://" + nodes +
                      "' AS r CREATE (:User {id: toInteger(r.id), age: toInteger(r.age), name: "
                      "r.name})",
                  none);
    run_statement(shared, "CREATE INDEX FOR (u:User) ON (u.id)", none);
    run_statement(shared,
                  "LOAD CSV WITH HEADERS FROM 'file://" + rels +
                      "' AS r MATCH (a:User {id: toInteger(r.from)}), (b:User {id: "
                      "toInteger(r.to)}) CREATE (a)-[:Friend]->(b)",
                  none);
  } else {
    load_batched(shared, dir / "nodes.csv",
                 "UNWIND $rows AS r CREATE (:User {id: r[0], age: r[1], name: r[2]})", 50'000,
                 false);
    run_statement(shared, "CREATE INDEX FOR (u:User) ON (u.id)", none);
    load_batched(shared, dir / "rels.csv",
                 "UNWIND $rows AS r MATCH (a:User {id: r[0]}), (b:User {id: r[1]}) "
                 "CREATE (a)-[:Friend]->(b)",
                 50'000, true);
  }
  run_statement(shared, "CREATE INDEX FOR (u:User) ON (u.age)", none);
}


fs::path social_graph_dir(const std::string& data, const std::string& preset,
                          const std::string& gen_script, std::optional<fs::path>& generated) {
  if (!data.empty()) return data;
  const fs::path script = find_gen_script(gen_script);
  const fs::path dir = fs::temp_directory_path() /
                       ("social_graph_" + std::to_string(platform::monotonic_ns()) + "_" + preset);
  fs::create_directories(dir);
  generated = dir;
  std::cerr << "generating the " << preset << " graph into " << dir << "\n";
  if (platform::run_program("python3",
                            {script.string(), "--preset", preset, "--out", dir.string()}) != 0) {
    throw std::runtime_error("the generator failed");
  }
  return dir;
}

}  // namespace lumivale::bench
