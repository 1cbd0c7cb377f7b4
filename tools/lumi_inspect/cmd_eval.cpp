// lumi-inspect eval: evaluates one expression (as in "RETURN EXPR") over an empty row and graph,
// optionally with parameters and through the bytecode compiler, and prints the value as JSON.
#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/graph/graph_store.h"
#include "cypher/ast/query.h"
#include "cypher/ast/statement.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/eval_expr.h"
#include "cypher/executor/expression_text.h"
#include "cypher/executor/parse_query.h"
#include "cypher/executor/query_context.h"
#include "tools/lumi_inspect/inspect.h"

namespace lumivale::inspect {
namespace {

using cypher::CypherValue;
using cypher::ValueKind;

CypherValue from_json(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return CypherValue::null();
    case nlohmann::json::value_t::boolean:
      return CypherValue::boolean(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return CypherValue::integer(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        return CypherValue::integer(static_cast<std::int64_t>(u));
      }
      return CypherValue::floating(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return CypherValue::floating(j.get<double>());
    case nlohmann::json::value_t::string:
      return CypherValue::string(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      CypherValue::List items;
      for (const auto& item : j) items.push_back(from_json(item));
      return CypherValue::list(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      CypherValue::Map entries;
      for (const auto& [key, item] : j.items()) entries.insert_or_assign(key, from_json(item));
      return CypherValue::map(std::move(entries));
    }
    default:
      throw Failure{"--params: unsupported JSON value", 2};
  }
}

void write_scalar(std::ostream& out, const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      out << "null";
      return;
    case ValueKind::Bool:
      out << (v.as_bool() ? "true" : "false");
      return;
    case ValueKind::Integer:
      out << v.as_int();
      return;
    case ValueKind::Float: {
      const double d = v.as_float();
      if (std::isfinite(d)) {
        std::string text = cypher::executor::float_to_string(d);
        if (text.find('.') == std::string::npos) text += ".0";
        out << text;
      } else {
        write_json_string(out, cypher::executor::float_to_string(d));
      }
      return;
    }
    case ValueKind::String:
      write_json_string(out, v.as_string());
      return;
    default:
      write_json_string(out, cypher::debug_value_text(v));
      return;
  }
}

// The value as JSON; kinds without a JSON form (nodes, temporal values, ...) as their debug text.
void write_value(std::ostream& out, const CypherValue& v) {
  cypher::write_nested_value(
      out, v, ",",
      [](std::ostream& o, std::string_view key) {
        write_json_string(o, key);
        o << ':';
      },
      write_scalar);
}

struct Options {
  std::string expression;
  std::string params;
  bool compiled = false;
};

void run(const Options& opt) {
  cypher::executor::QueryContext context;
  if (!opt.params.empty()) {
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(opt.params);
    } catch (const nlohmann::json::exception& e) {
      throw Failure{std::string("--params: ") + e.what(), 2};
    }
    if (!j.is_object()) throw Failure{"--params must be a JSON object", 2};
    for (const auto& [key, item] : j.items()) context.parameters.emplace(key, from_json(item));
  }
  cypher::executor::QueryContextGuard guard(context);
  core::GraphStore graph;
  cypher::frame::FrameLayout layout;
  cypher::frame::Row row;
  std::ostringstream out;
  out << '{';
  try {
    auto parsed = cypher::executor::parse_query("RETURN " + opt.expression);
    auto* query = parsed.statement.as<cypher::ast::RegularQuery>();
    if (query == nullptr || !query->unions.empty() || !query->single.parts.empty() ||
        !query->single.final_part.clauses.empty() || !query->single.final_part.return_clause ||
        query->single.final_part.return_clause->items.items.size() != 1) {
      throw Failure{"eval takes one expression", 2};
    }
    const auto& expr = query->single.final_part.return_clause->items.items[0].expr;
    if (opt.compiled) {
      auto program = cypher::bytecode::Program::compile(expr, layout);
      out << "\"compiled\":" << (program ? "true" : "false") << ',';
      std::optional<bool> answer;
      if (program) {
        auto t = program->eval_ternary(row, graph);
        if (t != cypher::bytecode::TriBool::Null) answer = t == cypher::bytecode::TriBool::True;
      } else {
        answer = cypher::executor::condition_truth(
            cypher::executor::eval_expr(expr, row, graph, layout));
      }
      out << "\"answer\":" << (answer ? (*answer ? "true" : "false") : "null") << ',';
    }
    CypherValue value = cypher::executor::eval_expr(expr, row, graph, layout);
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
  sub.callback([opt] { run(*opt); });
});

}  // namespace
}  // namespace lumivale::inspect
