// The shell's command line: the options, the one positional query, help and version, and the
// exit statuses of a rejected command line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace lumivale::cli::shell {

inline constexpr const char* kVersion = "0.8.2";

// The parsed command line; values exactly as typed.
struct Cli {
  std::string bolt = "bolt://localhost:7690";
  std::optional<std::string> file;
  std::optional<std::string> script;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string format = "table";
  std::optional<std::string> database;
  bool no_highlight = false;
  bool tls_insecure = false;
  // Extra CA certificates (PEM) that TLS connections trust.
  std::optional<std::string> tls_ca;
  // The positional QUERY, or its long form --query.
  std::optional<std::string> query;
};

// The full help text: "lumivale-cli 0.8.2", a blank line, "Lumivale command-line interface",
// then the usage line and the options.
std::string help_text();

// Parses the arguments after the program name into `cli`. None when the shell is to go on; else
// the exit status, after help or version on `out` (status 0) or a usage error on `err` (status 2:
// an unknown option, a missing value, an option or flag given twice, a second query, an argument
// that is not UTF-8).
std::optional<int> parse_command_line(int argc, const char* const* argv, Cli& cli,
                                      std::ostream& out, std::ostream& err);

}  // namespace lumivale::cli::shell
