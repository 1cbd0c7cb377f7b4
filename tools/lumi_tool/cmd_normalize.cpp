// lumi-inspect normalize 'TEXT': the statement with its replaceable literals turned into
// generated parameters, and their values, as {"text": ..., "literals": [...]}; a lexer error
// prints its text form and exits 1.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/session/parameterize_literals.h"
#include "tools/lumi_tool/command.h"
#include "tools/lumi_tool/json_values.h"

namespace lumivale::tools {
namespace {

const Registration reg("normalize", "Replace a statement's literals by generated parameters",
                       [](CLI::App& sub) {
                         auto query = std::make_shared<std::string>();
                         sub.add_option("query", *query, "The statement text")->required();
                         sub.callback([query] {
                           cypher::session::ParameterizedQuery q;
                           try {
                             q = cypher::session::parameterize_literals(*query);
                           } catch (const cypher::CypherError& e) {
                             throw Failure{e.what(), 1};
                           }
                           std::cout << "{\"text\": ";
                           write_json_string(std::cout, q.text);
                           std::cout << ", \"literals\": [";
                           for (std::size_t i = 0; i < q.literals.size(); ++i) {
                             if (i > 0) std::cout << ", ";
                             write_json_scalar(std::cout, q.literals[i]);
                           }
                           std::cout << "]}\n";
                         });
                       });

}  // namespace
}  // namespace lumivale::tools
