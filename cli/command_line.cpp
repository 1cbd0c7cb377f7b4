#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/util/utf8.h"

namespace lumivale::cli::shell {
namespace {

constexpr const char* kName = "lumivale-cli";

// Values as they arrive, before the optional fields are settled.
struct RawValues {
  std::string bolt = "bolt://localhost:7690";
  std::string file, script, user, password;
  std::string format = "table";
  std::string database;
  std::string tls_ca;
  bool no_highlight = false;
  bool tls_insecure = false;
  std::string query, query_option;
};

struct Command {
  CLI::App app;
  RawValues values;
  CLI::Option* file = nullptr;
  CLI::Option* script = nullptr;
  CLI::Option* user = nullptr;
  CLI::Option* password = nullptr;
  CLI::Option* database = nullptr;
  CLI::Option* tls_ca = nullptr;
  CLI::Option* query = nullptr;
  CLI::Option* query_option = nullptr;

  Command()
      : app(std::string(kName) + " " + kVersion + "\n\nLumivale command-line interface", kName) {
    app.set_version_flag("-V,--version", std::string(kName) + " " + kVersion, "Print version");
    app.set_help_flag("-h,--help", "Print help");
    RawValues& v = values;
    const auto single = [](CLI::Option* o) {
      return o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    };
    single(app.add_option("-b,--bolt", v.bolt, "Bolt URI (bolt://host:port or host:port)")
               ->type_name("BOLT")
               ->capture_default_str());
    file = single(app.add_option("-f,--file", v.file,
                                 "Open .lmvb file directly (embedded mode, no server needed)")
                      ->type_name("FILE"));
    script = single(
        app.add_option("-s,--script", v.script, "Run a .cypher script file")->type_name("SCRIPT"));
    user = single(
        app.add_option("-u,--user", v.user, "Username for authentication")->type_name("USER"));
    password = single(app.add_option("-p,--password", v.password, "Password for authentication")
                          ->type_name("PASSWORD"));
    single(app.add_option("--format", v.format, "Output format: table, json, csv")
               ->type_name("FORMAT")
               ->capture_default_str());
    database =
        single(app.add_option("-d,--database", v.database, "Select a database (Bolt mode only)")
                   ->type_name("DATABASE"));
    app.add_flag("--no-highlight", v.no_highlight, "Disable syntax highlighting");
    app.add_flag("--tls-insecure", v.tls_insecure,
                 "Skip TLS certificate verification (for self-signed certs)");
    tls_ca = single(app.add_option("--tls-ca", v.tls_ca,
                                   "Also trust the CA certificates in FILE (PEM)")
                        ->type_name("FILE"));
    query_option =
        single(app.add_option("--query", v.query_option, "Query to execute (non-interactive)")
                   ->type_name("QUERY"));
    query = single(
        app.add_option("query", v.query, "Query to execute (non-interactive)")->type_name("QUERY"));
  }
};

std::optional<std::string> given(CLI::Option* option, std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return std::move(value);
}

int usage_error(std::ostream& err, const std::string& message) {
  err << "error: " << message << "\n\n"
      << "Usage: " << kName << " [OPTIONS] [QUERY]\n\n"
      << "For more information, try '--help'.\n";
  return 2;
}

}  // namespace

std::string help_text() {
  Command command;
  return command.app.help();
}

std::optional<int> parse_command_line(int argc, const char* const* argv, Cli& cli,
                                      std::ostream& out, std::ostream& err) {
  Command command;
  for (int i = 1; i < argc; ++i) {
    if (first_invalid_utf8(argv[i])) {
      return usage_error(err, "argument " + std::to_string(i) + " is not valid UTF-8 text");
    }
  }
  try {
    command.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << command.app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(err, e.what());
  }
  for (const CLI::Option* option : command.app.get_options()) {
    if (option->count() > 1) {
      return usage_error(err,
                         "the argument '" + option->get_name() + "' cannot be used multiple times");
    }
  }
  if (command.query->count() > 0 && command.query_option->count() > 0) {
    return usage_error(err, "the query was given both as an argument and with --query");
  }
  RawValues& v = command.values;
  cli.bolt = std::move(v.bolt);
  cli.file = given(command.file, v.file);
  cli.script = given(command.script, v.script);
  cli.user = given(command.user, v.user);
  cli.password = given(command.password, v.password);
  cli.format = std::move(v.format);
  cli.database = given(command.database, v.database);
  cli.no_highlight = v.no_highlight;
  cli.tls_insecure = v.tls_insecure;
  cli.tls_ca = given(command.tls_ca, v.tls_ca);
  cli.query = command.query->count() > 0 ? given(command.query, v.query)
                                         : given(command.query_option, v.query_option);
  return std::nullopt;
}

}  // namespace lumivale::cli::shell
