// lumi-inspect algorithms: the algorithm catalogue as the listing shows it (one JSON document).
#include <CLI/CLI.hpp>
#include <iostream>

#include "algorithms/framework/listing_json.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

const Registration reg("algorithms", "The algorithm catalogue as JSON", [](CLI::App& sub) {
  sub.callback([] { std::cout << algorithms::algorithm_listing_json() << "\n"; });
});

}  // namespace
}  // namespace lumivale::tools
