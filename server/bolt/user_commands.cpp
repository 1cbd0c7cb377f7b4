#include "server/bolt/user_commands.h"

#include <algorithm>

#include "core/tx/shared_graph.h"
#include "cypher/unicode_text.h"
#include "server/auth/catalog_changes.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/interceptor.h"
#include "server/bolt/transaction.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {

namespace {

constexpr std::string_view kSyntaxError = "Neo.ClientError.Statement.SyntaxError";
constexpr std::string_view kUserExists = "Neo.ClientError.Security.UserAlreadyExists";
constexpr std::string_view kUserNotFound = "Neo.ClientError.Security.UserNotFound";
constexpr std::string_view kArgumentError = "Neo.ClientError.Statement.ArgumentError";
constexpr std::string_view kCreateUsage =
    "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]";
constexpr std::string_view kAlterUsage =
    "ALTER USER <name> SET PASSWORD '<pass>' | SET ROLE ADMIN|EDITOR|READER";

using auth::ChangeRefusal;
using auth::Role;

std::string invalid_role(std::string_view text) {
  return "invalid role '" + std::string(text) + "': must be ADMIN, EDITOR, or READER";
}

// The text after the first "SET ROLE" of `remainder`, trimmed and without trailing ";"; none
// when there is no "SET ROLE".
std::optional<std::string_view> role_text(std::string_view remainder) {
  const std::size_t at = remainder.find("SET ROLE");
  if (at == std::string_view::npos) return std::nullopt;
  return command_argument(remainder, at + 8);
}

bool holds_default_writer(const BoltConnection& c) {
  return c.transaction && c.transaction->write &&
         &c.transaction->database->graph() == &c.registry->default_database()->graph();
}

auth::CatalogTarget catalog_target(const BoltConnection& c) {
  auth::CatalogTarget t{c.auth_catalog, c.registry, std::nullopt};
  if (c.settings) t.write_wait = c.settings->query_timeout;
  return t;
}

// Runs `change` through the one user-change path; its refusals answer `refused_code` (the
// catalogue's own refusals), Forbidden (a change that would switch authentication off),
// ArgumentError (an empty name or password) or a transient error (the file write failed and the
// change was undone).
template <class Change>
BoltResponse change_catalogue(BoltConnection& c, std::string_view refused_code, Change change) {
  if (holds_default_writer(c)) {
    // Writing the catalogue needs the default database's writer lock, which this connection's
    // own transaction holds.
    return c.fail(kForbiddenTransactionType,
                  "user commands cannot run inside a write transaction on the default database");
  }
  try {
    change(catalog_target(c));
  } catch (const auth::CatalogChangeError& e) {
    switch (e.kind()) {
      case ChangeRefusal::EmptyName:
      case ChangeRefusal::EmptyPassword:
        return c.fail(kArgumentError, e.what());
      case ChangeRefusal::LastAdmin:
      case ChangeRefusal::LastUser:
        return c.fail(kForbidden, e.what());
      case ChangeRefusal::NotPersisted:
        return c.fail(kTransientDatabaseError, e.what());
      case ChangeRefusal::UserExists:
      case ChangeRefusal::NoSuchUser:
      case ChangeRefusal::Bcrypt:
        break;
    }
    return c.fail(refused_code, e.what());
  }
  return admin_result_response(c, {}, {}, 3);
}

BoltResponse show_users(BoltConnection& c) {
  std::vector<cypher::executor::Record> rows;
  for (auto& [name, role] : c.auth_catalog->list_users()) {
    rows.push_back(
        {cypher::CypherValue::string(name), cypher::CypherValue::string(std::string(role.text()))});
  }
  return admin_result_response(c, {"user", "role"}, std::move(rows), 0);
}

BoltResponse create_user(BoltConnection& c, std::string_view statement, std::string_view command) {
  const auto words = split_first_word(command_argument(command, 11));
  if (!words) return c.fail(kSyntaxError, kCreateUsage);
  std::optional<std::string> password = extract_password(statement);
  if (!password) return c.fail(kSyntaxError, kCreateUsage);
  std::optional<Role> role = Role::READER;
  if (std::optional<std::string_view> text = role_text(words->second)) {
    role = Role::parse(*text);
    if (!role) return c.fail(kSyntaxError, invalid_role(*text));
  }
  const std::string name = cypher::unicode_lower(words->first);
  BoltResponse answer = change_catalogue(c, kUserExists, [&](const auth::CatalogTarget& t) {
    auth::add_user(t, name, *password, *role);
  });
  std::fill(password->begin(), password->end(), '\0');
  return answer;
}

BoltResponse alter_user(BoltConnection& c, std::string_view statement, std::string_view command) {
  const auto words = split_first_word(command_argument(command, 10));
  if (!words) return c.fail(kSyntaxError, kAlterUsage);
  const std::string name = cypher::unicode_lower(words->first);
  std::optional<std::string> password = extract_password(statement);
  std::optional<Role> role;
  if (std::optional<std::string_view> text = role_text(words->second)) {
    const std::string_view word = text->substr(0, text->find_first_of(" \t\r\n\f\v"));
    role = Role::parse(word);
    if (!role) return c.fail(kSyntaxError, invalid_role(word));
  } else if (!password) {
    return c.fail(kSyntaxError, "ALTER USER requires SET PASSWORD and/or SET ROLE");
  }
  BoltResponse answer = change_catalogue(c, kUserNotFound, [&](const auth::CatalogTarget& t) {
    auth::update_user(t, name, password ? std::optional<std::string_view>(*password) : std::nullopt,
                      role);
  });
  if (password) std::fill(password->begin(), password->end(), '\0');
  return answer;
}

BoltResponse drop_user(BoltConnection& c, std::string_view command) {
  const std::string name = cypher::unicode_lower(command_argument(command, 9));
  if (name.empty()) return c.fail(kSyntaxError, "DROP USER requires a username");
  if (c.user && *c.user == name) {
    return c.fail(kForbidden, "cannot drop the currently logged-in user");
  }
  return change_catalogue(c, kUserNotFound,
                          [&](const auth::CatalogTarget& t) { auth::remove_user(t, name); });
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> extract_password(std::string_view statement) {
  static constexpr std::string_view kKey = "SET PASSWORD";
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i + kKey.size() <= statement.size() && at == std::string_view::npos;
       ++i) {
    if (cypher::equals_ascii_ci(statement.substr(i, kKey.size()), kKey)) at = i;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = cypher::trim_white_space(statement.substr(at + kKey.size()));
  if (rest.empty() || rest.front() != '\'') return std::nullopt;
  const std::size_t close = rest.find('\'', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(1, close - 1));
}

std::optional<BoltResponse> handle_user_command(BoltConnection& c, std::string_view statement,
                                                std::string_view command) {
  const bool show = command == "SHOW USERS" || command == "SHOW USERS;";
  const bool create = starts_with(command, "CREATE USER");
  const bool drop = starts_with(command, "DROP USER");
  const bool alter = starts_with(command, "ALTER USER");
  if (!show && !create && !drop && !alter) return std::nullopt;
  if (!c.auth_catalog) return c.fail(kTransientDatabaseError, "no user catalogue");
  if (show) return show_users(c);
  if (create) return create_user(c, statement, command);
  if (drop) return drop_user(c, command);
  return alter_user(c, statement, command);
}

}  // namespace lumivale::server::bolt
