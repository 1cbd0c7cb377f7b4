// lumi-inspect plan [--no-optimize] [--index L:p]... 'QUERY': parses, checks and plans the
// statement and prints its logical plan, one node per line, root first, children indented two
// spaces; an error's text form with status 1.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/executor/check_union_columns.h"
#include "cypher/executor/parse_query.h"
#include "cypher/executor/plan_statement.h"
#include "cypher/planner/plan_render.h"
#include "tools/lumi_inspect/inspect.h"

namespace lumivale::inspect {
namespace {

struct PlanOptions {
  std::string query;
  std::vector<std::string> indexes;
  bool no_optimize = false;
};

const Registration reg(
    "plan", "Plan a Cypher statement and print the plan tree", [](CLI::App& sub) {
      auto opts = std::make_shared<PlanOptions>();
      sub.add_option("query", opts->query, "The statement text")->required();
      sub.add_option("--index", opts->indexes, "A node property index L:p to plan with");
      // Plans are printed as planned: no optimizer pass is applied yet, with or without the flag.
      sub.add_flag("--no-optimize", opts->no_optimize, "Print the plan before optimization");
      sub.callback([opts] {
        cypher::planner::LabelPropertySet hints;
        for (const std::string& spec : opts->indexes) {
          const auto colon = spec.find(':');
          if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) {
            throw Failure{"--index expects LABEL:PROPERTY, got " + spec, 2};
          }
          hints.emplace(spec.substr(0, colon), spec.substr(colon + 1));
        }
        std::string text;
        try {
          const auto parsed = cypher::executor::parse_query(opts->query);
          cypher::executor::check_union_columns(parsed.statement);
          text = cypher::planner::render_plan_tree(
              cypher::executor::plan_statement(parsed.statement, hints));
        } catch (const cypher::CypherError& e) {
          throw Failure{e.what(), 1};
        }
        std::cout << text;
      });
    });

}  // namespace
}  // namespace lumivale::inspect
