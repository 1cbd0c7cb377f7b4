// lumi-inspect eval: evaluates one expression (as in "RETURN EXPR") over an empty row and graph,
// optionally with parameters and through the bytecode compiler, and prints the value as JSON (or
// as its display text with --display).
#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/graph/graph_store.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/parser/parse_query.h"
#include "cypher/values/fmt_value.h"
#include "tools/lumi_tool/command.h"
#include "tools/lumi_tool/json_values.h"

namespace lumivale::tools {
namespace {

using cypher::CypherValue;
using cypher::ValueKind;

// The value as JSON; kinds without a JSON form (nodes, temporal values, ...) as their debug text.
void write_value(std::ostream& out, const CypherValue& v) {
  cypher::write_nested_value(
      out, v, ",",
      [](std::ostream& o, std::string_view key) {
        write_json_string(o, key);
        o << ':';
      },
      write_json_scalar);
}

struct Options {
  std::string expression;
  std::string params;
  bool compiled = false;
  bool display = false;
};

void run(const Options& opt) {
  cypher::eval::QueryContext context;
  if (!opt.params.empty()) context.parameters = parse_params_json(opt.params);
  cypher::eval::QueryContextGuard guard(context);
  core::GraphStore graph;
  cypher::frame::FrameLayout layout;
  cypher::frame::Row row;
  std::ostringstream out;
  out << '{';
  try {
    auto parsed = cypher::parser::parse_query("RETURN " + opt.expression);
    auto* query = parsed.statement.as<cypher::ast::RegularQuery>();
    if (query == nullptr || !query->unions.empty() || !query->single.parts.empty() ||
        !query->single.final_part.clauses.empty() || !query->single.final_part.return_clause ||
        query->single.final_part.return_clause->items.items.size() != 1) {
      throw Failure{"eval takes one expression", 2};
    }
    const auto& expr = query->single.final_part.return_clause->items.items[0].expr;
    // The slots a plan would give the variables bound inside the expression.
    cypher::frame::collect_expr_variables(expr, layout);
    row = cypher::frame::acquire_row(layout.size());
    if (opt.compiled) {
      auto program = cypher::bytecode::Program::compile(expr, layout);
      out << "\"compiled\":" << (program ? "true" : "false") << ',';
      std::optional<bool> answer;
      if (program) {
        auto t = program->eval_ternary(row, graph);
        if (t != cypher::bytecode::TriBool::Null) answer = t == cypher::bytecode::TriBool::True;
      } else {
        answer = cypher::eval::condition_truth(cypher::eval::eval_expr(expr, row, graph, layout));
      }
      out << "\"answer\":" << (answer ? (*answer ? "true" : "false") : "null") << ',';
    }
    CypherValue value = cypher::eval::eval_expr(expr, row, graph, layout);
    if (opt.display) {
      std::cout << cypher::values::fmt_value(value) << "\n";
      return;
    }
    out << "\"value\":";
    write_value(out, value);
    out << "}\n";
    std::cout << out.str();
  } catch (const cypher::CypherError& e) {
    std::cout << "{\"error\":";
    write_json_string(std::cout, e.what());
    std::cout << "}\n";
    throw Failure{"", 1};
  }
}

const Registration reg("eval", "Evaluate one expression over an empty row", [](CLI::App& sub) {
  auto opt = std::make_shared<Options>();
  sub.add_option("expression", opt->expression, "The expression, as after RETURN")->required();
  sub.add_option("--params", opt->params, "Parameters as one JSON object");
  sub.add_flag("--compiled", opt->compiled,
               "Also offer the expression to the bytecode compiler and print its answer");
  sub.add_flag("--display", opt->display, "Print the value's display text instead of JSON");
  sub.callback([opt] { run(*opt); });
});

}  // namespace
}  // namespace lumivale::tools
