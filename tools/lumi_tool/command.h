// Subcommand registry of lumi-inspect. A subcommand file defines one static Registration:
//   static const Registration reg("props", "Inspect compact property buffers", setup);
// where setup(CLI::App& sub) adds options and a callback. Output is plain text, or one JSON
// object per line with --json; a failure prints a message to stderr and exits 1 (bad usage: 2).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace lumivale::tools {

struct Command {
  std::string name;
  std::string description;
  std::function<void(CLI::App&)> setup;
};

std::vector<Command>& commands();

struct Registration {
  Registration(std::string name, std::string description, std::function<void(CLI::App&)> setup) {
    commands().push_back({std::move(name), std::move(description), std::move(setup)});
  }
};

// Set by --json before any subcommand callback runs.
bool json_output();

// Writes `text` as a JSON string literal (quotes, escapes for '"', '\\' and control bytes).
void write_json_string(std::ostream& out, std::string_view text);

// Thrown by a subcommand to report a failure: main prints the message and exits with `code`.
struct Failure {
  std::string message;
  int code = 1;
};

// Inside a catch block around the open of a database file: prints the caught error, of any kind,
// as one JSON line {"error": text} on standard output and returns the Failure (exit 1) to throw.
Failure open_failure();

}  // namespace lumivale::tools
