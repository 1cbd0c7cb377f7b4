#include "server/bolt/database_commands.h"

#include <algorithm>

#include "cypher/unicode_text.h"
#include "server/bolt/interceptor.h"
#include "server/bolt/log.h"
#include "server/bolt/schema_info.h"
#include "server/registry/aliases.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {

namespace {

using cypher::CypherValue;
using cypher::executor::Record;

constexpr std::string_view kSyntaxError = "Neo.ClientError.Statement.SyntaxError";
constexpr std::string_view kAlreadyExists = "Neo.ClientError.Database.DatabaseAlreadyExists";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool exactly(std::string_view command, std::string_view words) {
  return command == words || (command.size() == words.size() + 1 && starts_with(command, words) &&
                              command.back() == ';');
}

std::string lower(std::string_view text) { return cypher::unicode_lower(text); }

BoltResponse done(BoltConnection& c) { return admin_result_response(c, {}, {}, 3); }

// A registry refusal: storage failures are transient whatever the command; the rest take the
// command's code (`choose` may pick it from the message).
template <class Choose>
BoltResponse refused(BoltConnection& c, const std::exception& e, Choose choose) {
  const std::string_view message = e.what();
  if (starts_with(message, "failed to persist")) return c.fail(kTransientDatabaseError, message);
  return c.fail(choose(message), message);
}

std::optional<BoltResponse> invalid_database_name(BoltConnection& c, const std::string& name) {
  if (!registry::has_invalid_name_char(name)) return std::nullopt;
  return c.fail(kSyntaxError, "invalid database name '" + name +
                                  "': must contain only alphanumeric characters and underscores");
}

// `text` split at the first occurrence of `word`; none without one.
std::optional<std::pair<std::string_view, std::string_view>> split_at(std::string_view text,
                                                                      std::string_view word) {
  const std::size_t at = text.find(word);
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(cypher::trim_white_space(text.substr(0, at)),
                        cypher::trim_white_space(text.substr(at + word.size())));
}

std::string_view strip_quotes(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

std::string_view file_argument(std::string_view text) {
  return strip_quotes(strip_quotes(text, '\''), '"');
}

BoltResponse show_databases(BoltConnection& c) {
  std::vector<Record> rows;
  for (registry::DatabaseListEntry& d : c.registry->list_databases()) {
    std::sort(d.aliases.begin(), d.aliases.end());
    CypherValue::List aliases;
    for (std::string& a : d.aliases) aliases.push_back(CypherValue::string(std::move(a)));
    const bool current = d.name == c.database;
    rows.push_back({CypherValue::string(std::move(d.name)), CypherValue::string("online"),
                    CypherValue::boolean(d.is_default), CypherValue::boolean(current),
                    CypherValue::boolean(d.read_only), CypherValue::list(std::move(aliases))});
  }
  return admin_result_response(
      c, {"name", "currentStatus", "default", "current", "readOnly", "aliases"}, std::move(rows),
      0);
}

BoltResponse show_aliases(BoltConnection& c) {
  std::vector<Record> rows;
  for (auto& [alias, target] : c.registry->list_aliases()) {
    rows.push_back({CypherValue::string(alias), CypherValue::string(target)});
  }
  return admin_result_response(c, {"alias", "database"}, std::move(rows), 0);
}

BoltResponse create_database(BoltConnection& c, std::string_view argument) {
  if (argument.empty()) return c.fail(kSyntaxError, "CREATE DATABASE requires a database name");
  const std::string name = lower(argument);
  if (auto invalid = invalid_database_name(c, name)) return std::move(*invalid);
  try {
    c.registry->create_database(name);
  } catch (const registry::RegistryError& e) {
    return refused(c, e, [](std::string_view) { return kAlreadyExists; });
  }
  return done(c);
}

BoltResponse drop_database(BoltConnection& c, std::string_view argument) {
  if (!c.settings->allow_drop_database) {
    return c.fail(kForbidden,
                  "DROP DATABASE is disabled. Start server with "
                  "LUMIVALE_ALLOW_DROP_DATABASE=true to enable.");
  }
  if (argument.empty()) return c.fail(kSyntaxError, "DROP DATABASE requires a database name");
  try {
    c.registry->drop_database(lower(argument), c.database);
  } catch (const registry::RegistryError& e) {
    return refused(c, e, [](std::string_view) { return kDatabaseNotFound; });
  }
  return done(c);
}

BoltResponse load_database(BoltConnection& c, std::string_view statement,
                           std::string_view argument) {
  const auto parts = split_at(argument, "FROM");
  if (!parts) {
    return c.fail(kSyntaxError, "LOAD DATABASE requires: LOAD DATABASE <name> FROM '<file>'");
  }
  if (parts->first.empty() || file_argument(parts->second).empty()) {
    return c.fail(kSyntaxError, "LOAD DATABASE requires a database name and file path");
  }
  const std::string name = lower(parts->first);
  if (auto invalid = invalid_database_name(c, name)) return std::move(*invalid);
  // The path as sent keeps its case.
  const std::string_view sent = command_argument(statement, 0);
  std::size_t from = std::string_view::npos;
  for (std::size_t i = 0; i + 4 <= sent.size() && from == std::string_view::npos; ++i) {
    if (cypher::equals_ascii_ci(sent.substr(i, 4), "FROM")) from = i;
  }
  if (from == std::string_view::npos) {
    // Full case mapping made a FROM the statement does not spell in ASCII.
    return c.fail(kSyntaxError, "LOAD DATABASE requires: LOAD DATABASE <name> FROM '<file>'");
  }
  const std::string file(file_argument(cypher::trim_white_space(sent.substr(from + 4))));
  log_event(LogLevel::Info, kConnectionTarget,
            "load_database: triggered from Bolt LOAD DATABASE name=" + name + " file=" + file);
  try {
    c.registry->load_database(name, file);
  } catch (const registry::RegistryError& e) {
    return refused(c, e, [](std::string_view m) {
      return m.find("already exists") != std::string_view::npos ? kAlreadyExists : kSyntaxError;
    });
  }
  return done(c);
}

BoltResponse create_alias(BoltConnection& c, std::string_view argument) {
  const auto parts = split_at(argument, "FOR DATABASE");
  if (!parts || parts->first.empty() || parts->second.empty()) {
    return c.fail(kSyntaxError, "CREATE ALIAS requires: CREATE ALIAS <name> FOR DATABASE <target>");
  }
  const std::string alias = lower(parts->first);
  if (registry::has_invalid_name_char(alias)) {
    return c.fail(kSyntaxError, "invalid alias name '" + alias +
                                    "': must contain only alphanumeric characters and underscores");
  }
  try {
    c.registry->create_alias(alias, lower(parts->second));
  } catch (const registry::RegistryError& e) {
    return refused(c, e, [](std::string_view m) {
      return m.find("already") != std::string_view::npos ? kAlreadyExists : kDatabaseNotFound;
    });
  }
  return done(c);
}

BoltResponse drop_alias(BoltConnection& c, std::string_view argument) {
  if (argument.empty()) return c.fail(kSyntaxError, "DROP ALIAS requires a name");
  try {
    c.registry->drop_alias(lower(argument));
  } catch (const registry::RegistryError& e) {
    return refused(c, e, [](std::string_view) { return kDatabaseNotFound; });
  }
  return done(c);
}

BoltResponse alter_alias(BoltConnection& c, std::string_view argument) {
  const auto parts = split_at(argument, "SET DATABASE");
  if (!parts || parts->first.empty() || parts->second.empty()) {
    return c.fail(kSyntaxError, "ALTER ALIAS requires: ALTER ALIAS <name> SET DATABASE <target>");
  }
  try {
    c.registry->alter_alias(lower(parts->first), lower(parts->second));
  } catch (const registry::RegistryError& e) {
    return refused(c, e, [](std::string_view) { return kDatabaseNotFound; });
  }
  return done(c);
}

}  // namespace

std::optional<BoltResponse> handle_database_admin_command(BoltConnection& c,
                                                          std::string_view statement,
                                                          std::string_view command) {
  if (exactly(command, "SHOW DATABASES")) return show_databases(c);
  if (exactly(command, "SHOW INDEX INFO")) return show_index_info(c);
  if (exactly(command, "SHOW CONSTRAINT INFO")) return show_constraint_info(c);
  if (starts_with(command, "CREATE DATABASE")) {
    return create_database(c, command_argument(command, 15));
  }
  if (starts_with(command, "DROP DATABASE")) return drop_database(c, command_argument(command, 13));
  if (starts_with(command, "LOAD DATABASE")) {
    return load_database(c, statement, command_argument(command, 13));
  }
  if (exactly(command, "SHOW ALIASES")) return show_aliases(c);
  if (starts_with(command, "CREATE ALIAS")) return create_alias(c, command_argument(command, 12));
  if (starts_with(command, "DROP ALIAS")) return drop_alias(c, command_argument(command, 10));
  if (starts_with(command, "ALTER ALIAS")) return alter_alias(c, command_argument(command, 11));
  return std::nullopt;
}

}  // namespace lumivale::server::bolt
