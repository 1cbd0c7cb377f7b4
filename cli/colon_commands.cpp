#include "cli/colon_commands.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ostream>
#include <utility>

#include "cli/runner.h"
#include "cli/util/split_statements.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cli {
namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits, an optional point and fraction (a digit on at least one side), an optional exponent;
// or one of the words inf, infinity, nan in any letter case; all after an optional sign.
bool is_decimal_float(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view rest = text.substr(i);
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity") ||
      equals_ignoring_ascii_case(rest, "nan")) {
    return true;
  }
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

std::optional<std::int64_t> decimal_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // from_chars takes a "-" but no "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void print_param_usage(std::ostream& out) { out << "Usage: :param name => value\n"; }

void set_parameter(ShellSession& session, std::string_view argument) {
  std::ostream& out = *session.output.out;
  if (argument.empty()) {
    print_param_usage(out);
    out << "  Values: 42, 3.14, 'text', true, false, null\n";
    return;
  }
  const std::size_t arrow = argument.find("=>");
  if (arrow == std::string_view::npos) {
    print_param_usage(out);
    return;
  }
  const std::string name(trim_white_space(argument.substr(0, arrow)));
  const std::string_view text = trim_white_space(argument.substr(arrow + 2));
  if (text.empty()) {
    out << "Invalid value '" << text << "': empty value\n";
    return;
  }
  CypherValue value = parse_param_value(text);
  out << "  $" << name << " = " << cypher::values::fmt_value(value) << '\n';
  session.parameters.insert_or_assign(name, std::move(value));
}

void show_parameters(ShellSession& session, std::string_view argument) {
  std::ostream& out = *session.output.out;
  if (argument == "clear") {
    session.parameters.clear();
    out << "Parameters cleared.\n";
    return;
  }
  if (session.parameters.empty()) {
    out << "No parameters set. Use :param name => value\n";
    return;
  }
  out << "Parameters:\n";
  for (const auto& [name, value] : session.parameters) {
    out << "  $" << name << " = " << cypher::values::fmt_value(value) << '\n';
  }
}

void set_format(ShellSession& session, std::string_view argument) {
  std::ostream& out = *session.output.out;
  if (argument.empty()) {
    out << "Current format: " << session.format.name() << '\n';
    out << "Usage: :format <table|json|csv>\n";
    return;
  }
  const std::optional<OutputFormat> format = OutputFormat::parse(argument);
  if (!format) {
    out << "Unknown format '" << argument << "'. Valid: table, json, csv\n";
    return;
  }
  session.format = *format;
  out << "Output format set to " << session.format.name() << '\n';
}

void switch_database(ShellSession& session, std::string_view name) {
  std::ostream& out = *session.output.out;
  if (name.empty()) {
    if (std::optional<std::string> current = session.backend.current_database()) {
      out << "Current database: " << *current << '\n';
    } else {
      out << "No database selected.\n";
    }
    return;
  }
  const ParameterMap no_parameters;
  BackendResult<ShellQueryResult> listing = session.backend.run("SHOW DATABASES", no_parameters);
  if (listing.ok()) {
    bool found = false;
    for (const std::vector<CypherValue>& row : listing.value().rows) {
      if (!row.empty() && row.front().is(cypher::ValueKind::String) &&
          row.front().as_string() == name) {
        found = true;
        break;
      }
    }
    if (!found) {
      out << "Database '" << name
          << "' not found. Use SHOW DATABASES to list available databases.\n";
      return;
    }
  }
  BackendStatus status = session.backend.use_database(name);
  if (!status.ok()) {
    out << "Error: " << status.error() << '\n';
    return;
  }
  out << "Switched to database '" << name << "'.\n";
  // Without a listing there is no telling whether the names changed.
  if (listing.ok()) refresh_schema_names(session);
}

void source_script(ShellSession& session, std::string_view path) {
  if (path.empty()) {
    *session.output.out << "Usage: :source <path.cypher>\n";
    return;
  }
  run_script_file(session.backend, path, session.parameters, session.format, session.output);
  // Whatever ran of the script may have written.
  refresh_schema_names(session);
}

}  // namespace

void refresh_schema_names(ShellSession& session) {
  session.names.replace(session.backend.schema_names());
}

const std::string& shell_help_text() {
  static const std::string text =
    "Commands:\n"
    "  :help              Show this help\n"
    "  :quit              Exit the shell\n"
    "  :format <fmt>      Set output format (table, json, csv)\n"
    "  :param key => val  Set a query parameter\n"
    "  :params            Show all parameters\n"
    "  :params clear      Clear all parameters\n"
    "  :source <file>     Run a .cypher script file\n"
    "  :use <database>    Switch to a different database\n"
    "  :clear             Clear the screen\n"
    "\n"
    "Transactions (Bolt mode):\n"
    "  BEGIN;             Start a transaction\n"
    "  COMMIT;            Commit the transaction\n"
    "  ROLLBACK;          Rollback the transaction\n"
    "\n"
    "User management (admin only):\n"
    "  CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]\n"
    "  ALTER USER <name> SET PASSWORD '<pass>' | SET ROLE <role>\n"
    "  DROP USER <name>\n"
    "  SHOW USERS\n"
    "\n"
    "Database management (Bolt mode):\n"
    "  :use <database>         Switch to a different database\n"
    "  SHOW DATABASES          List all databases\n"
    "  CREATE DATABASE <name>  Create a new database\n"
    "  DROP DATABASE <name>    Drop a database\n"
    "\n"
    "Data import:\n"
    "  LOAD CSV WITH HEADERS FROM 'file:///path.csv' AS row ...\n"
    "\n"
    "Enter Cypher queries terminated with ;\n";
  return text;
}

CypherValue parse_param_value(std::string_view text) {
  if (equals_ignoring_ascii_case(text, "true")) return CypherValue::boolean(true);
  if (equals_ignoring_ascii_case(text, "false")) return CypherValue::boolean(false);
  if (equals_ignoring_ascii_case(text, "null")) return CypherValue::null();
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    return CypherValue::string(std::string(text.substr(1, text.size() - 2)));
  }
  if (std::optional<std::int64_t> integer = decimal_integer(text)) {
    return CypherValue::integer(*integer);
  }
  if (is_decimal_float(text)) {
    // The grammar is checked above, so strtod reads exactly this text; too large a magnitude
    // gives infinity and too small a zero, as wanted.
    const std::string copy(text);
    return CypherValue::floating(std::strtod(copy.c_str(), nullptr));
  }
  return CypherValue::string(std::string(text));
}

CommandOutcome run_colon_command(ShellSession& session, std::string_view entry) {
  std::size_t cut = 0;
  std::size_t space = 0;
  while (cut < entry.size() && (space = white_space_at_start(entry.substr(cut))) == 0) ++cut;
  const std::string_view word = entry.substr(0, cut);
  const std::string_view argument =
      cut < entry.size() ? trim_white_space(entry.substr(cut + space)) : std::string_view{};
  std::ostream& out = *session.output.out;
  if (word == ":quit" || word == ":exit" || word == ":q") return CommandOutcome::kQuit;
  if (word == ":help" || word == ":h") {
    out << shell_help_text();
  } else if (word == ":clear") {
    out << "\x1b[2J\x1b[H";
  } else if (word == ":format") {
    set_format(session, argument);
  } else if (word == ":param") {
    set_parameter(session, argument);
  } else if (word == ":params") {
    show_parameters(session, argument);
  } else if (word == ":source") {
    source_script(session, argument);
  } else if (word == ":use") {
    switch_database(session, argument);
  } else {
    out << "Unknown command '" << word << "'. Type :help for available commands.\n";
  }
  return CommandOutcome::kContinue;
}

}  // namespace lumivale::cli
