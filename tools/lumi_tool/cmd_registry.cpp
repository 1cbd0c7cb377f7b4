// lumi-inspect registry DIR: what the server's start-up would do with a data directory, one JSON
// line per directory entry (open, or skip with the reason), the default database it would create,
// and the aliases it would load. Reads names only: no database file is opened or locked.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "server/registry/aliases.h"
#include "server/registry/data_directory.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {
namespace {

struct Options {
  std::string dir;
  std::string default_name = "lumivale";
};

void field(std::ostream& out, std::string_view key, std::string_view value, bool first = false) {
  if (!first) out << ",";
  write_json_string(out, key);
  out << ":";
  write_json_string(out, value);
}

void run(const Options& opt) {
  namespace reg = server::registry;
  const std::filesystem::path dir(opt.dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) throw Failure{"not a directory: " + opt.dir};
  bool default_found = false;
  for (const reg::ScanDecision& entry : reg::plan_directory_scan(dir)) {
    std::cout << "{";
    field(std::cout, "entry", entry.path.filename().string(), true);
    if (entry.is_database_file) {
      field(std::cout, "action", "open");
      field(std::cout, "database", entry.name);
      if (entry.name == opt.default_name) default_found = true;
    } else {
      field(std::cout, "action", "skip");
      field(std::cout, "reason", entry.skip_reason);
    }
    field(std::cout, "path", entry.path.string());
    std::cout << "}\n";
  }
  if (!default_found) {
    std::cout << "{";
    field(std::cout, "action", "create", true);
    field(std::cout, "database", opt.default_name);
    field(std::cout, "path", (dir / (opt.default_name + ".lmvb")).string());
    std::cout << "}\n";
  }
  const std::filesystem::path alias_file = dir / reg::kAliasFileName;
  if (!std::filesystem::exists(alias_file, ec)) return;
  std::ifstream in(alias_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    auto aliases = reg::parse_alias_file(text.str());
    std::vector<std::pair<std::string, std::string>> sorted(aliases.begin(), aliases.end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [alias, target] : sorted) {
      std::cout << "{";
      field(std::cout, "action", "alias", true);
      field(std::cout, "alias", alias);
      field(std::cout, "target", target);
      std::cout << "}\n";
    }
  } catch (const std::exception& e) {
    std::cout << "{";
    field(std::cout, "action", "skip", true);
    field(std::cout, "entry", std::string(reg::kAliasFileName));
    field(std::cout, "reason", std::string("failed to parse aliases.json: ") + e.what());
    std::cout << "}\n";
  }
}

const Registration reg("registry",
                       "Show which databases start-up would open, skip or create in a data "
                       "directory, and the aliases it would load (touches no file)",
                       [](CLI::App& sub) {
                         auto opt = std::make_shared<Options>();
                         sub.add_option("dir", opt->dir, "Data directory")->required();
                         sub.add_option("--default", opt->default_name,
                                        "Name of the default database (default: lumivale)");
                         sub.callback([opt] { run(*opt); });
                       });

}  // namespace
}  // namespace lumivale::tools
