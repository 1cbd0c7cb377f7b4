// Step interpretation. Each When keeps its outcome (a table or an error) and, for queries that
// are not control queries, the snapshots around it; the Then steps after it check them.
#include "tests/tck/scenario_runner.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <regex>
#include <variant>

#include "platform/file.h"
#include "tests/tck/detail_codes.h"

namespace lumivale::tck {
namespace {

enum class StepKind {
  kUnsupported,
  kEmptyGraph,
  kNamedGraph,
  kHavingExecuted,
  kParameters,
  kQuery,
  kControlQuery,
  kResultAnyOrder,
  kResultInOrder,
  kResultIgnoringListOrder,
  kResultInOrderIgnoringListOrder,
  kResultEmpty,
  kNoSideEffects,
  kSideEffects,
  kError,
  kProcedure,
};

const std::regex& named_graph_pattern() {
  static const std::regex re(R"(^the (\S+) graph$)");
  return re;
}
// "there exists a procedure test.my.proc(in :: INTEGER?) :: (out :: STRING?):"
const std::regex& procedure_pattern() {
  static const std::regex re(R"(^there exists a procedure ([\w.]+)\((.*)\) *:: *\((.*)\) *:$)");
  return re;
}
const std::regex& error_pattern() {
  static const std::regex re(
      R"(^an? (\w+) should be raised at (compile time|runtime|any time): (.*)$)");
  return re;
}

StepKind classify(const Step& step) {
  static const std::pair<const char*, StepKind> kFixed[] = {
      {"an empty graph", StepKind::kEmptyGraph},
      {"any graph", StepKind::kEmptyGraph},
      {"having executed:", StepKind::kHavingExecuted},
      {"parameters are:", StepKind::kParameters},
      {"executing query:", StepKind::kQuery},
      {"executing control query:", StepKind::kControlQuery},
      {"the result should be, in any order:", StepKind::kResultAnyOrder},
      {"the result should be, in order:", StepKind::kResultInOrder},
      {"the result should be (ignoring element order for lists):",
       StepKind::kResultIgnoringListOrder},
      {"the result should be, in order (ignoring element order for lists):",
       StepKind::kResultInOrderIgnoringListOrder},
      {"the result should be empty", StepKind::kResultEmpty},
      {"no side effects", StepKind::kNoSideEffects},
      {"the side effects should be:", StepKind::kSideEffects},
  };
  for (const auto& [text, kind] : kFixed)
    if (step.text == text) return kind;
  // Cheap tests first: most steps are neither.
  if (step.text.starts_with("the ") && step.text.ends_with(" graph") &&
      std::regex_match(step.text, named_graph_pattern()))
    return StepKind::kNamedGraph;
  if (step.text.starts_with("there exists a procedure ")) return StepKind::kProcedure;
  if (step.text.find(" should be raised at ") != std::string::npos &&
      std::regex_match(step.text, error_pattern()))
    return StepKind::kError;
  return StepKind::kUnsupported;
}

// Ends the scenario with a failure; caught once in run_scenario.
struct ScenarioFailed {
  std::string detail;
};

[[noreturn]] void fail(std::string detail) { throw ScenarioFailed{std::move(detail)}; }

struct ErrorOutcome {
  std::optional<ErrorKind> kind;  // absent for an exception that is not an engine error
  std::optional<ErrorPhase> phase;
  std::string message;
  bool checked = false;

  std::string describe() const {
    std::string out = "error";
    if (kind) out = std::string(error_kind_name(*kind)) + " error";
    if (phase) out += std::string(" at ") + error_phase_name(*phase);
    return out + ": " + message;
  }
};

class ScenarioRun {
 public:
  ScenarioRun(const Scenario& scenario, Executor& executor, const RunOptions& options)
      : scenario_(scenario), executor_(executor), options_(options) {}

  void run() {
    executor_.reset();
    for (const Step& step : scenario_.steps) run_step(step);
    check_error_seen();
  }

 private:
  std::string where(int line) const { return scenario_.file + ":" + std::to_string(line); }

  TckValue parse_cell(const std::string& cell, int line) const {
    try {
      return parse_tck_value(cell);
    } catch (const TckParseError&) {
      fail("cannot parse expected value at " + where(line));
    }
  }

  const std::string& docstring(const Step& step) const {
    if (!step.docstring) fail(where(step.line) + ": step needs a docstring");
    return *step.docstring;
  }

  // Runs a set-up statement; any failure is a set-up failure.
  void setup(const std::string& query) {
    try {
      executor_.execute(query, parameters_, options_.timeout);
    } catch (const std::exception& e) {
      fail(std::string("setup failed: ") + e.what());
    }
  }

  void load_named_graph(const std::string& name) {
    const std::filesystem::path dir = options_.graphs_dir / name;
    const std::filesystem::path meta = dir / (name + ".json");
    std::vector<std::string> scripts;
    try {
      const nlohmann::json json = nlohmann::json::parse(platform::read_file(meta));
      for (const auto& script : json.at("scripts")) scripts.push_back(script.get<std::string>());
    } catch (const std::exception& e) {
      fail("setup failed: graph " + name + ": cannot read metadata " + meta.string() + ": " +
           e.what());
    }
    for (const std::string& script : scripts) {
      std::string text;
      try {
        text = platform::read_file(dir / (script + ".cypher"));
      } catch (const std::exception& e) {
        fail("setup failed: graph " + name + ": " + e.what());
      }
      while (!text.empty() &&
             (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ';'))
        text.pop_back();
      setup(text);
    }
  }

  // "a :: INTEGER?, b :: STRING?" as (name, type) pairs; the empty text gives none.
  std::vector<std::pair<std::string, std::string>> declared_fields(const std::string& text,
                                                                   int line) const {
    static const std::regex field(R"(^ *(\w+) *:: *(\w+\??) *$)");
    std::vector<std::pair<std::string, std::string>> out;
    if (text.find_first_not_of(' ') == std::string::npos) return out;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      const std::string part = text.substr(start, comma - start);
      std::smatch m;
      if (!std::regex_match(part, m, field))
        fail(where(line) + ": cannot read procedure field '" + part + "'");
      out.emplace_back(m[1], m[2]);
      start = comma + 1;
    }
    return out;
  }

  void define_procedure(const Step& step) {
    std::smatch m;
    if (!std::regex_match(step.text, m, procedure_pattern()))
      fail(where(step.line) + ": cannot read the procedure declaration");
    ProcedureDeclaration p;
    p.name = m[1];
    p.text = step.text.substr(std::string_view("there exists a procedure ").size());
    while (!p.text.empty() && (p.text.back() == ':' || p.text.back() == ' ')) p.text.pop_back();
    p.parameters = declared_fields(m[2], step.line);
    p.outputs = declared_fields(m[3], step.line);
    // The table: a header naming the parameters then the outputs, then one row per answer.
    std::vector<std::string> columns;
    for (const auto& f : p.parameters) columns.push_back(f.first);
    for (const auto& f : p.outputs) columns.push_back(f.first);
    if (step.table.empty()) fail(where(step.line) + ": a procedure needs its table");
    if (step.table[0].cells != columns && !(columns.empty() && step.table[0].cells.empty()))
      fail(where(step.table[0].line) + ": the table's header does not name the procedure's fields");
    for (std::size_t i = 1; i < step.table.size(); ++i) {
      const TableRow& row = step.table[i];
      std::vector<TckValue> values;
      for (const std::string& cell : row.cells) values.push_back(parse_cell(cell, row.line));
      p.rows.push_back(std::move(values));
    }
    try {
      executor_.define_procedure(p);
    } catch (const std::exception& e) {
      fail(std::string("setup failed: ") + e.what());
    }
  }

  void read_parameters(const Step& step) {
    std::vector<std::pair<std::string, TckValue>> entries;
    for (const TableRow& row : step.table) {
      if (row.cells.size() != 2) fail(where(row.line) + ": a parameter row needs 2 cells");
      entries.emplace_back(row.cells[0], parse_cell(row.cells[1], row.line));
    }
    parameters_ = make_tck_map(std::move(entries));
  }

  void execute(const Step& step, bool control) {
    check_error_seen();
    const std::string& query = docstring(step);
    if (!control) before_ = executor_.snapshot();
    outcome_ = std::monostate{};
    try {
      outcome_ = executor_.execute(query, parameters_, options_.timeout);
    } catch (const QueryFailure& e) {
      outcome_ = ErrorOutcome{e.kind(), e.phase(), e.what()};
    } catch (const std::exception& e) {
      outcome_ = ErrorOutcome{std::nullopt, std::nullopt, e.what()};
    }
    if (!control) after_ = executor_.snapshot();
  }

  // An error that no Then step expected fails the scenario.
  void check_error_seen() {
    if (auto* error = std::get_if<ErrorOutcome>(&outcome_); error && !error->checked)
      fail("unexpected " + error->describe());
  }

  void check_result(const Step& step, StepKind kind) {
    TckTable expected;
    if (kind != StepKind::kResultEmpty) {
      if (step.table.empty()) fail(where(step.line) + ": expected result has no header row");
      expected.columns = step.table.front().cells;
      for (std::size_t r = 1; r < step.table.size(); ++r) {
        std::vector<TckValue> row;
        for (const std::string& cell : step.table[r].cells)
          row.push_back(parse_cell(cell, step.table[r].line));
        expected.rows.push_back(std::move(row));
      }
    }
    if (std::holds_alternative<std::monostate>(outcome_)) fail("a result step before any query");
    if (auto* error = std::get_if<ErrorOutcome>(&outcome_)) {
      error->checked = true;
      fail("expected " + std::to_string(expected.rows.size()) + " rows, got " + error->describe());
    }
    const TckTable& actual = std::get<TckTable>(outcome_);
    const bool in_order =
        kind == StepKind::kResultInOrder || kind == StepKind::kResultInOrderIgnoringListOrder;
    const bool ignore_lists = kind == StepKind::kResultIgnoringListOrder ||
                              kind == StepKind::kResultInOrderIgnoringListOrder;
    const RowOrder rows = in_order ? RowOrder::kInOrder : RowOrder::kAny;
    const ListOrder lists = ignore_lists ? ListOrder::kIgnore : ListOrder::kStrict;
    if (auto diff = compare_tables(expected, actual, rows, lists, kind != StepKind::kResultEmpty))
      fail(*diff);
  }

  void check_error(const Step& step) {
    std::smatch m;
    std::regex_match(step.text, m, error_pattern());
    const std::string tck_class = m[1], phase = m[2], detail = m[3];
    const std::string wanted = tck_class + " at " + phase + " (" + detail + ")";
    if (std::holds_alternative<std::monostate>(outcome_)) fail("an error step before any query");
    if (const auto* table = std::get_if<TckTable>(&outcome_)) {
      std::string got = "a result with " + std::to_string(table->rows.size()) + " rows";
      if (!table->rows.empty()) got += ", first " + row_to_string(table->rows.front());
      fail("expected " + wanted + ", got " + got);
    }
    ErrorOutcome& error = std::get<ErrorOutcome>(outcome_);
    error.checked = true;
    if (!error.kind || !error_class_matches(tck_class, *error.kind))
      fail("expected " + wanted + ", got " + error.describe());
    const bool phase_ok = phase == "any time" ||
                          (phase == "compile time" && error.phase == ErrorPhase::kCompile) ||
                          (phase == "runtime" && error.phase == ErrorPhase::kRuntime);
    if (!phase_ok) fail("expected " + wanted + ", got " + error.describe());
    if (!detail_code_matches(detail, error.message))
      fail("expected " + wanted + ", got " + error.describe() + " (not a " + detail + " message)");
  }

  void check_side_effects(const Step& step, bool none) {
    if (!before_ || !after_) fail("a side-effects step before any query");
    SideEffects expected;
    if (!none) {
      try {
        expected = parse_side_effects(step.table, scenario_.file);
      } catch (const std::runtime_error& e) {
        fail(e.what());
      }
    }
    if (auto diff = compare_side_effects(expected, diff_snapshots(*before_, *after_)))
      fail("side effects " + *diff);
  }

  void run_step(const Step& step) {
    switch (const StepKind kind = classify(step)) {
      case StepKind::kEmptyGraph:  // every scenario starts on an empty database
        return;
      case StepKind::kNamedGraph: {
        std::smatch m;
        std::regex_match(step.text, m, named_graph_pattern());
        return load_named_graph(m[1]);
      }
      case StepKind::kHavingExecuted:
        return setup(docstring(step));
      case StepKind::kParameters:
        return read_parameters(step);
      case StepKind::kQuery:
      case StepKind::kControlQuery:
        return execute(step, kind == StepKind::kControlQuery);
      case StepKind::kResultAnyOrder:
      case StepKind::kResultInOrder:
      case StepKind::kResultIgnoringListOrder:
      case StepKind::kResultInOrderIgnoringListOrder:
      case StepKind::kResultEmpty:
        return check_result(step, kind);
      case StepKind::kError:
        return check_error(step);
      case StepKind::kNoSideEffects:
      case StepKind::kSideEffects:
        return check_side_effects(step, kind == StepKind::kNoSideEffects);
      case StepKind::kProcedure:
        return define_procedure(step);
      case StepKind::kUnsupported:
        fail("unsupported step: " + step.keyword + " " + step.text);
    }
  }

  const Scenario& scenario_;
  Executor& executor_;
  const RunOptions& options_;
  TckMap parameters_;
  std::variant<std::monostate, TckTable, ErrorOutcome> outcome_;
  std::optional<StoreSnapshot> before_, after_;
};

}  // namespace

bool error_class_matches(const std::string& tck_class, ErrorKind kind) {
  using K = ErrorKind;
  // Our messages are our own, so only the class is compared, never the detail code.
  static const std::pair<const char*, std::vector<ErrorKind>> kTable[] = {
      {"SyntaxError", {K::kSyntax}},
      {"SemanticError", {K::kSemantic}},
      {"TypeError", {K::kType}},
      {"ParameterMissing", {K::kSemantic}},
      {"ArgumentError", {K::kType, K::kSemantic}},
      {"ProcedureError", {K::kSemantic, K::kRuntime}},
      {"ConstraintVerificationFailed", {K::kGraph}},
      {"EntityNotFound", {K::kSemantic, K::kGraph}},
  };
  for (const auto& [name, kinds] : kTable)
    if (tck_class == name) return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  return false;
}

std::optional<std::string> skip_reason(const Scenario& scenario) {
  if (scenario.has_tag("@ignore")) return "tagged @ignore";
  for (const Step& step : scenario.steps)
    if (classify(step) == StepKind::kUnsupported)
      return "unsupported step: " + step.keyword + " " + step.text;
  return std::nullopt;
}

ScenarioResult run_scenario(const Scenario& scenario, Executor& executor,
                            const RunOptions& options) {
  ScenarioResult result{scenario.id, scenario.title, Outcome::kPassed, {}};
  if (scenario.malformed) {
    result.outcome = Outcome::kFailed;
    result.detail = *scenario.malformed;
    return result;
  }
  if (auto reason = skip_reason(scenario)) {
    result.outcome = Outcome::kSkipped;
    result.detail = *reason;
    return result;
  }
  try {
    ScenarioRun(scenario, executor, options).run();
  } catch (const ScenarioFailed& f) {
    result.outcome = Outcome::kFailed;
    result.detail = f.detail;
  } catch (const std::exception& e) {
    result.outcome = Outcome::kFailed;
    result.detail = std::string("exception: ") + e.what();
  } catch (...) {
    result.outcome = Outcome::kFailed;
    result.detail = "unknown exception";
  }
  return result;
}

}  // namespace lumivale::tck
