// The command line of lumivale-admin: its subcommands and options, help and version output,
// usage errors, and the entry that runs one import and turns its outcome into the exit status.
#pragma once

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace lumivale::admin {

inline constexpr const char* kAdminName = "lumivale-admin";
inline constexpr const char* kAdminVersion = "0.8.2";

struct ImportCommand {
  std::vector<std::string> nodes;  // LABEL=path, command-line order
  std::vector<std::string> edges;  // TYPE=path
  std::string output;
  std::string id_type = "string";  // accepted, not used
  std::string delimiter = ",";
  bool skip_bad_rows = false;
};

struct CypherImportCommand {
  std::string input;
  std::string output;
  bool skip_errors = false;
  std::vector<std::string> indexes;  // LABEL:PROP, command-line order
};

using AdminCommand = std::variant<ImportCommand, CypherImportCommand>;

// A parsed command, or the exit status when parsing already ended the program (help and version
// on `out`: 0; usage errors and the help for a call without arguments on `err`: 2).
using ParsedCommandLine = std::variant<AdminCommand, int>;
ParsedCommandLine parse_admin_command_line(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err);

// The whole program: parse, run the import, print "Error: " and its text on failure. Returns the
// exit status: 0 after success, help or version; 1 after an import error; 2 after a usage error.
int run_admin(int argc, const char* const* argv);

}  // namespace lumivale::admin
