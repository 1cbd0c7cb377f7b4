#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "core/graph/fulltext/analyzer.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

struct AnalyzeArgs {
  std::string analyzer;
  std::string text;
};

const Registration reg("analyze", "Show the terms a full-text analyzer makes of a text",
                       [](CLI::App& sub) {
                         auto args = std::make_shared<AnalyzeArgs>();
                         sub.add_option("analyzer", args->analyzer, "Analyzer name")->required();
                         sub.add_option("text", args->text, "Text to analyse")->required();
                         sub.callback([args] {
                           auto analyzer = core::parse_fulltext_analyzer(args->analyzer);
                           if (!analyzer) {
                             throw Failure{"unknown analyzer: " + args->analyzer, 1};
                           }
                           for (const auto& token : core::analyze(*analyzer, args->text)) {
                             if (json_output()) {
                               std::cout << "{\"position\":" << token.position << ",\"term\":";
                               write_json_string(std::cout, token.term);
                               std::cout << "}\n";
                             } else {
                               std::cout << token.position << ' ' << token.term << '\n';
                             }
                           }
                         });
                       });

}  // namespace
}  // namespace lumivale::tools
