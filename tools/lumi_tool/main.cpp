// lumi-inspect: parse, plan, run and file inspection for developers. Subcommands register
// themselves (see command.h).
#include <CLI/CLI.hpp>
#include <iostream>

#include "libraries/register_libraries.h"
#include "ml_procedures/job_runner.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {

std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

namespace {
bool g_json = false;
}

bool json_output() { return g_json; }

}  // namespace lumivale::tools

namespace {
int run_tool(int argc, char** argv);
}  // namespace

int main(int argc, char** argv) {
  const int code = run_tool(argc, argv);
  // Training jobs a command started end (cancelled) before the stores they write to go away.
  lumivale::ml_procedures::shutdown_training_jobs();
  return code;
}

namespace {
int run_tool(int argc, char** argv) {
  using namespace lumivale::tools;
  lumivale::libraries::register_libraries();
  CLI::App app{"lumi-inspect: a developer's window into the Lumivale engine"};
  app.name("lumi-inspect");
  app.require_subcommand(1);
  app.add_flag("--json", g_json, "Print one JSON object per line instead of plain text");
  for (auto& cmd : commands()) {
    CLI::App* sub = app.add_subcommand(cmd.name, cmd.description);
    cmd.setup(*sub);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "lumi-inspect: " << e.what() << "\n\n" << app.help();
    return 2;
  } catch (const Failure& f) {
    if (!f.message.empty()) std::cerr << f.message << "\n";
    return f.code;
  } catch (const std::exception& e) {
    std::cerr << "lumi-inspect: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
}  // namespace
