#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

const Registration reg("version", "Print the engine version", [](CLI::App& sub) {
  sub.callback([] {
    if (json_output()) {
      std::cout << "{\"version\":\"" << LUMIVALE_VERSION << "\"}\n";
    } else {
      std::cout << "lumivale " << LUMIVALE_VERSION << "\n";
    }
  });
});

}  // namespace
}  // namespace lumivale::tools
