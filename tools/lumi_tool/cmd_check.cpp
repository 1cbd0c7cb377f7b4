// lumi-inspect check 'QUERY': parses the statement and runs the semantic checks; prints "ok", or
// the error's text form with exit status 1. No procedure is registered here.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "cypher/checks/check_union_columns.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

const Registration reg("check", "Run the semantic checks on a Cypher statement", [](CLI::App& sub) {
  auto query = std::make_shared<std::string>();
  sub.add_option("query", *query, "The statement text")->required();
  sub.callback([query] {
    try {
      const auto parsed = cypher::parser::parse_query(*query);
      cypher::checks::check_union_columns(parsed.statement);
    } catch (const cypher::CypherError& e) {
      throw Failure{e.what(), 1};
    }
    std::cout << "ok\n";
  });
});

}  // namespace
}  // namespace lumivale::tools
