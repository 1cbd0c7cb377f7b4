// lumi-inspect procedures [NAME]: the output columns and the effect of one built-in procedure, or
// of every name the output-column table knows.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cypher/procedure/output_columns.h"
#include "cypher/procedure/procedure_effects.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

namespace procedure = cypher::procedure;

void print(std::string_view name) {
  const auto columns = procedure::procedure_output_columns(name);
  const std::string_view effect =
      procedure::procedure_effect_name(procedure::procedure_effect(name));
  if (json_output()) {
    std::cout << "{\"name\":";
    write_json_string(std::cout, name);
    std::cout << ",\"columns\":";
    if (!columns) {
      std::cout << "null";
    } else {
      std::cout << '[';
      for (std::size_t i = 0; i < columns->size(); ++i) {
        if (i > 0) std::cout << ',';
        write_json_string(std::cout, (*columns)[i]);
      }
      std::cout << ']';
    }
    std::cout << ",\"effect\":\"" << effect << "\"}\n";
    return;
  }
  std::cout << name << "  columns: ";
  if (!columns) {
    std::cout << "(unknown)";
  } else if (columns->empty()) {
    std::cout << "(none)";
  } else {
    for (std::size_t i = 0; i < columns->size(); ++i) std::cout << (i ? ", " : "") << (*columns)[i];
  }
  std::cout << "  effect: " << effect << "\n";
}

const Registration reg("procedures", "Output columns and effect of the built-in procedures",
                       [](CLI::App& sub) {
                         auto name = std::make_shared<std::string>();
                         sub.add_option("name", *name, "One procedure name (default: all)");
                         sub.callback([name] {
                           if (!name->empty()) {
                             print(*name);
                             return;
                           }
                           for (std::string_view n : procedure::known_procedure_names()) print(n);
                         });
                       });

}  // namespace
}  // namespace lumivale::tools
