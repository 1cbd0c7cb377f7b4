// The command description built with CLI11; the parser's output goes to the given streams so the
// entry decides where help, version and errors are printed.
#include "admin/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "admin/csv_import.h"
#include "admin/csv_input/csv_reader.h"
#include "admin/cypher_import.h"
#include "admin/index_statements.h"
#include "platform/console.h"

namespace lumivale::admin {
namespace {

std::string version_line() { return std::string(kAdminName) + " " + kAdminVersion; }

// The top-level help opens with the name and version; a subcommand's help does not.
class AdminFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
    if (app->get_parent() == nullptr && mode != CLI::AppFormatMode::Sub) {
      help = version_line() + "\n\n" + help;
    }
    return help;
  }
};

// One value per occurrence, every occurrence kept, commas never split.
template <class T>
CLI::Option* repeatable(CLI::App* app, const std::string& name, std::vector<T>& into,
                        const std::string& help, const std::string& value_name) {
  return app->add_option(name, into, help)
      ->type_name(value_name)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option* single(CLI::App* app, const std::string& name, std::string& into,
                    const std::string& help, const std::string& value_name) {
  return app->add_option(name, into, help)
      ->type_name(value_name)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

bool valid_arguments(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (first_invalid_utf8(argv[i])) return false;
  }
  return true;
}

// The deepest subcommand the parser got to, for its usage line.
const CLI::App* deepest(const CLI::App& app) {
  const CLI::App* at = &app;
  while (true) {
    const auto chosen = at->get_subcommands();
    if (chosen.empty()) return at;
    at = chosen.front();
  }
}

std::string usage_line(const CLI::App& app) {
  const CLI::App* at = deepest(app);
  std::string name = at->get_parent() == nullptr ? kAdminName
                                                 : std::string(kAdminName) + " " + at->get_name();
  return AdminFormatter().make_usage(at, name);
}

}  // namespace

ParsedCommandLine parse_admin_command_line(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err) {
  CLI::App app("Lumivale offline administration tools", kAdminName);
  app.formatter(std::make_shared<AdminFormatter>());
  app.set_version_flag("-V,--version", version_line());
  app.require_subcommand(1);

  ImportCommand import;
  CLI::App* import_app =
      app.add_subcommand("import", "Bulk-import CSV files into a new .lmvb database file");
  repeatable(import_app, "--nodes", import.nodes,
             "Node CSV files in LABEL=path.csv format (repeatable)", "LABEL=FILE");
  repeatable(import_app, "--edges", import.edges,
             "Edge CSV files in TYPE=path.csv format (repeatable)", "TYPE=FILE");
  single(import_app, "-o,--output", import.output, "Output .lmvb file path", "OUTPUT")->required();
  single(import_app, "--id-type", import.id_type, "ID type for node cross-referencing", "ID_TYPE")
      ->capture_default_str();
  single(import_app, "--delimiter", import.delimiter, "CSV field delimiter", "DELIMITER")
      ->capture_default_str();
  import_app->add_flag("--skip-bad-rows", import.skip_bad_rows,
                       "Skip rows that fail to parse instead of aborting");

  CypherImportCommand cypher;
  CLI::App* cypher_app = app.add_subcommand(
      "cypher-import",
      "Import a .cypher file (one statement per line) into a new .lmvb database file");
  single(cypher_app, "-i,--input", cypher.input, "Input .cypher file path", "INPUT")->required();
  single(cypher_app, "-o,--output", cypher.output, "Output .lmvb file path", "OUTPUT")->required();
  cypher_app->add_flag("--skip-errors", cypher.skip_errors,
                       "Skip statements that fail instead of aborting");
  repeatable(cypher_app, "--index", cypher.indexes,
             "Create indexes before import (e.g. \"User:id\" creates index on :User(id)). If "
             "omitted, indexes are auto-created when the first MATCH is seen",
             "LABEL:PROP");

  std::vector<std::string> help_topics;
  CLI::App* help_app =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help_app->add_option("subcommand", help_topics, "The subcommand whose help to print");

  if (argc <= 1) {
    err << app.help();
    return 2;
  }
  if (!valid_arguments(argc, argv)) {
    err << "error: invalid UTF-8 was detected in one or more arguments\n\n"
        << usage_line(app) << "\nFor more information, try '--help'.\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << deepest(app)->help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << version_line() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "error: " << e.what() << "\n\n"
        << usage_line(app) << "\nFor more information, try '--help'.\n";
    return 2;
  }
  if (help_app->parsed()) {
    const CLI::App* topic = &app;
    for (const std::string& name : help_topics) {
      const CLI::App* found = nullptr;
      try {
        found = topic->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
      }
      if (found == nullptr || found == help_app) {
        err << "error: unrecognized subcommand '" << name << "'\n\n"
            << usage_line(app) << "\nFor more information, try '--help'.\n";
        return 2;
      }
      topic = found;
    }
    // App::help would describe the selected `help` subcommand instead of the topic.
    out << AdminFormatter().make_help(topic, topic == &app ? kAdminName : topic->get_name(),
                                      CLI::AppFormatMode::Normal);
    return 0;
  }
  if (cypher_app->parsed()) return AdminCommand(std::move(cypher));
  return AdminCommand(std::move(import));
}

int run_admin(int argc, const char* const* argv) {
  // Past a file-size limit a write fails and is reported; the program is not ended mid-write.
  platform::ignore_file_size_limit_signal();
  ParsedCommandLine parsed = parse_admin_command_line(argc, argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const AdminCommand& command = std::get<AdminCommand>(parsed);
  try {
    if (const auto* c = std::get_if<ImportCommand>(&command)) {
      // The id type is accepted and has no effect: ids are always compared as text.
      run_csv_import(c->nodes, c->edges, c->output, c->delimiter, c->skip_bad_rows);
    } else {
      const auto& s = std::get<CypherImportCommand>(command);
      run_cypher_import(s.input, s.output, s.skip_errors, build_index_statements(s.indexes));
    }
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace lumivale::admin
