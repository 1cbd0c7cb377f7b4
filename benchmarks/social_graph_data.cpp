#include "benchmarks/social_graph_data.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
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

// Hands each line of a file (without its line end; empty lines skipped) to `line`, reading the
// file in large blocks: no copy of a line, no allocation per line.
template <class Line>
void for_each_line(const fs::path& file, Line&& line) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<char> buffer(kBlock);
  std::size_t held = 0;  // bytes of an unfinished line at the buffer's front
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    in.read(buffer.data() + held, static_cast<std::streamsize>(buffer.size() - held));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    const std::size_t size = held + got;
    const bool last = got == 0;
    std::size_t start = 0;
    for (;;) {
      const char* begin = buffer.data() + start;
      const void* found = std::memchr(begin, '\n', size - start);
      const std::size_t end =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data()) : size;
      if (!found && !last) break;
      std::size_t stop = end;
      if (stop > start && buffer[stop - 1] == '\r') --stop;
      if (stop > start) line(std::string_view(begin, stop - start));
      start = end + 1;
      if (start >= size) break;
    }
    if (last) return;
    held = start < size ? size - start : 0;
    if (held != 0 && start != 0) std::memmove(buffer.data(), buffer.data() + start, held);
  }
}

// Writes a CSV field into `cell` (null when empty), reusing what the cell holds: an integer in
// place, a text into the string's room.
void set_field(CypherValue& cell, std::string_view field, bool integer) {
  if (field.empty()) {
    cell = CypherValue::null();
    return;
  }
  if (!integer) {
    if (cell.is(cypher::ValueKind::String)) {
      cell.as_string().assign(field);
    } else {
      cell = CypherValue::string(std::string(field));
    }
    return;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) {
    throw std::runtime_error("not an integer: " + std::string(field));
  }
  cell = CypherValue::integer(value);
}

// Sends the rows of a CSV file as lists of `batch` rows, each batch one write statement. Each row
// is a list of its fields: integers (every field, or the first two unless `integers_only`), the
// rest texts, empty fields null. The parameter's rows are kept from one batch to the next and
// written over in place, as a client that reuses its buffers would.
void load_batched(core::SharedGraph& shared, const fs::path& file, std::string_view statement,
                  std::size_t batch, bool integers_only) {
  session::ParameterMap params;
  CypherValue::List& rows = params.emplace("rows", CypherValue::list({})).first->second.as_list();
  rows.reserve(batch);
  std::size_t used = 0;  // rows of the batch being read
  auto flush = [&] {
    if (used == 0) return;
    rows.resize(used);
    run_statement(shared, statement, params);
    used = 0;
  };
  bool header = true;
  for_each_line(file, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    if (used == rows.size()) rows.push_back(CypherValue::list({}));
    CypherValue& row_value = rows[used++];
    if (!row_value.is(cypher::ValueKind::List)) row_value = CypherValue::list({});
    CypherValue::List& row = row_value.as_list();
    std::size_t field = 0;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      const std::string_view text = line.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (field == row.size()) row.emplace_back();
      set_field(row[field], text, integers_only || field < 2);
      ++field;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    row.resize(field);
    if (used >= batch) flush();
  });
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
    // LUMIVALE_BENCH_PHASES set: each step's time on the error stream.
    const bool phases = std::getenv("LUMIVALE_BENCH_PHASES") != nullptr;
    std::uint64_t at = platform::monotonic_ns();
    const auto phase = [&](const char* name) {
      if (!phases) return;
      const std::uint64_t now = platform::monotonic_ns();
      std::cerr << "# " << name << " in " << static_cast<double>(now - at) / 1e9 << " s\n";
      at = now;
    };
    load_batched(shared, dir / "nodes.csv",
                 "UNWIND $rows AS r CREATE (:User {id: r[0], age: r[1], name: r[2]})", 50'000,
                 false);
    phase("nodes");
    run_statement(shared, "CREATE INDEX FOR (u:User) ON (u.id)", none);
    phase("index on id");
    load_batched(shared, dir / "rels.csv",
                 "UNWIND $rows AS r MATCH (a:User {id: r[0]}), (b:User {id: r[1]}) "
                 "CREATE (a)-[:Friend]->(b)",
                 50'000, true);
    phase("relationships");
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
