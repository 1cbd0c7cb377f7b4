// lumi-inspect plan [--no-optimize] [--slots] [--index L:p[,p2...]]... [--text-index L:p]...
// [--point-index L:p]... [--nodes L=N]... [--analyze] 'QUERY': parses, checks, plans and (unless
// --no-optimize) optimizes the statement against a fixture store built from the flags, and
// prints its logical plan, one node per line, root first, children indented two spaces; with
// --slots, then one line per variable slot after binding ("slot <name> <index> <kind>"); an
// error's text form with status 1.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "cypher/checks/check_union_columns.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/parser/parse_query.h"
#include "cypher/planner/plan_render.h"
#include "cypher/planner/plan_statement.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

struct PlanOptions {
  std::string query;
  std::vector<std::string> indexes;
  std::vector<std::string> text_indexes;
  std::vector<std::string> point_indexes;
  std::vector<std::string> nodes;
  bool analyze = false;
  bool no_optimize = false;
  bool slots = false;
};

// Splits "L<sep>rest" with both parts non-empty, else fails naming the flag.
std::pair<std::string, std::string> split_spec(const std::string& spec, char sep,
                                               const std::string& flag, const char* shape) {
  const auto at = spec.find(sep);
  if (at == std::string::npos || at == 0 || at + 1 == spec.size()) {
    throw Failure{flag + " expects " + shape + ", got " + spec, 2};
  }
  return {spec.substr(0, at), spec.substr(at + 1)};
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The fixture store and the index hints that its property indexes give the planner.
void build_fixture(const PlanOptions& opts, core::GraphStore& graph,
                   cypher::planner::LabelPropertySet& hints) {
  for (const std::string& spec : opts.nodes) {
    const auto [label, count] = split_spec(spec, '=', "--nodes", "LABEL=COUNT");
    std::uint64_t n = 0;
    try {
      n = std::stoull(count);
    } catch (const std::exception&) {
      throw Failure{"--nodes expects LABEL=COUNT, got " + spec, 2};
    }
    for (std::uint64_t i = 0; i < n; ++i) graph.create_node({label}, {});
  }
  int next_index = 0;
  const auto name = [&next_index] { return "fixture_index_" + std::to_string(next_index++); };
  for (const std::string& spec : opts.indexes) {
    const auto [label, list] = split_spec(spec, ':', "--index", "LABEL:PROPERTY[,PROPERTY...]");
    const std::vector<std::string> props = split_list(list);
    std::string joined;
    for (const std::string& p : props) {
      if (p.empty()) throw Failure{"--index expects LABEL:PROPERTY[,PROPERTY...], got " + spec, 2};
      if (!joined.empty()) joined += '\x1f';
      joined += p;
    }
    if (props.size() == 1) {
      graph.create_index(name(), label, props.front());
    } else {
      graph.create_composite_index(name(), label, props, false);
    }
    hints.emplace(label, joined);
  }
  for (const std::string& spec : opts.text_indexes) {
    const auto [label, prop] = split_spec(spec, ':', "--text-index", "LABEL:PROPERTY");
    graph.create_text_index(name(), label, prop);
  }
  for (const std::string& spec : opts.point_indexes) {
    const auto [label, prop] = split_spec(spec, ':', "--point-index", "LABEL:PROPERTY");
    graph.create_point_index(name(), label, prop);
  }
  if (opts.analyze) graph.analyze_statistics({});
}

const Registration reg(
    "plan", "Plan a Cypher statement and print the plan tree", [](CLI::App& sub) {
      auto opts = std::make_shared<PlanOptions>();
      sub.add_option("query", opts->query, "The statement text")->required();
      sub.add_option("--index", opts->indexes,
                     "A node property index L:p, or a composite one L:p1,p2, in the fixture");
      sub.add_option("--text-index", opts->text_indexes, "A text index L:p in the fixture");
      sub.add_option("--point-index", opts->point_indexes, "A point index L:p in the fixture");
      sub.add_option("--nodes", opts->nodes, "N fixture nodes labelled L, as L=N");
      sub.add_flag("--analyze", opts->analyze, "Compute the fixture's statistics before planning");
      sub.add_flag("--no-optimize", opts->no_optimize, "Print the plan before optimization");
      sub.add_flag("--slots", opts->slots,
                   "Also print each variable's row slot and binding kind after binding");
      sub.callback([opts] {
        core::GraphStore graph;
        cypher::planner::LabelPropertySet hints;
        try {
          build_fixture(*opts, graph, hints);
        } catch (const core::GraphError& e) {
          throw Failure{e.what(), 2};
        }
        std::string text;
        try {
          const auto parsed = cypher::parser::parse_query(opts->query);
          cypher::checks::check_union_columns(parsed.statement);
          auto plan = cypher::planner::plan_statement(parsed.statement, hints);
          if (!opts->no_optimize) {
            plan = cypher::optimizer::optimize_plan(std::move(plan), graph, hints);
          }
          text = cypher::planner::render_plan_tree(plan);
          if (opts->slots) {
            cypher::frame::FrameLayout layout;
            cypher::executor::bind_plan_variables(plan, layout);
            for (std::size_t i = 0; i < layout.size(); ++i) {
              text += "slot " + layout.names()[i] + " " + std::to_string(i) + " " +
                      std::to_string(layout.kinds()[i]) + "\n";
            }
          }
        } catch (const cypher::CypherError& e) {
          throw Failure{e.what(), 1};
        }
        std::cout << text;
      });
    });

}  // namespace
}  // namespace lumivale::tools
