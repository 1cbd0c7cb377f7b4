// lumi-inspect parse 'QUERY': the parsed statement as its one-line tree rendering, or the syntax
// error's text form with exit status 1.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

const Registration reg("parse", "Parse a Cypher statement and print its tree", [](CLI::App& sub) {
  auto query = std::make_shared<std::string>();
  sub.add_option("query", *query, "The statement text")->required();
  sub.callback([query] {
    std::string tree;
    try {
      cypher::ast::render_debug(cypher::parser::parse_query(*query), tree);
    } catch (const cypher::CypherError& e) {
      throw Failure{e.what(), 1};
    }
    std::cout << tree << '\n';
  });
});

}  // namespace
}  // namespace lumivale::tools
