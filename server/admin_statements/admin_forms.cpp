#include "server/admin_statements/admin_forms.h"

#include <algorithm>

#include "cypher/unicode_text.h"
#include "server/admin_statements/command_text.h"
#include "server/auth/catalog_changes.h"
#include "server/auth/privilege.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/log.h"
#include "server/registry/aliases.h"
#include "server/registry/classify.h"
#include "server/registry/database_registry.h"
#include "server/registry/registry_error.h"

namespace lumivale::server::admin {

namespace {

using auth::ChangeRefusal;
using auth::Role;
using cypher::CypherValue;
using cypher::executor::Record;
using cypher::session::QueryKind;
using cypher::session::QueryResult;

constexpr std::string_view kCreateUsage =
    "CREATE USER <name> SET PASSWORD '<pass>' [SET ROLE ADMIN|EDITOR|READER]";
constexpr std::string_view kAlterUsage =
    "ALTER USER <name> SET PASSWORD '<pass>' | SET ROLE ADMIN|EDITOR|READER";
constexpr std::string_view kLoadUsage =
    "LOAD DATABASE requires: LOAD DATABASE <name> FROM '<file>'";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string_view text) { return cypher::unicode_lower(text); }

QueryResult listing(std::vector<std::string> columns, std::vector<Record> rows) {
  QueryResult r;
  r.columns = std::move(columns);
  r.records = std::move(rows);
  r.kind = QueryKind::Read;
  return r;
}

QueryResult done() {
  QueryResult r;
  r.kind = QueryKind::Schema;
  return r;
}

AdminRefusal refuse(Form form, Refusal kind, std::string message) {
  return AdminRefusal{form, kind, std::move(message)};
}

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

// ---- users ----

// Whether the words after a CREATE USER's name begin with IF NOT EXISTS.
bool if_not_exists(std::string_view remainder) {
  for (std::string_view expected : {"IF", "NOT", "EXISTS"}) {
    const auto split = split_first_word(remainder);
    std::string_view word = split ? split->first : remainder;
    remainder = split ? split->second : std::string_view();
    if (expected == "EXISTS" && !word.empty() && word.back() == ';') word.remove_suffix(1);
    if (word != expected) return false;
  }
  return true;
}

// Runs `change` through the one user-change path. A catalogue refusal of its own (the user
// exists, is missing, hashing failed) takes `refused`; the other kinds keep their meaning.
template <class Change>
AdminOutcome change_catalogue(const AdminContext& ctx, Form form, Refusal refused, Change change) {
  if (ctx.holds_default_writer) {
    return refuse(form, Refusal::InsideWriteTransaction,
                  "user commands cannot run inside a write transaction on the default database");
  }
  try {
    change(auth::CatalogTarget{ctx.catalogue, ctx.registry, ctx.write_wait});
  } catch (const auth::CatalogChangeError& e) {
    switch (e.kind()) {
      case ChangeRefusal::EmptyName:
      case ChangeRefusal::EmptyPassword:
        return refuse(form, Refusal::EmptyArgument, e.what());
      case ChangeRefusal::LastAdmin:
      case ChangeRefusal::LastUser:
      case ChangeRefusal::FirstNotAdmin:
        return refuse(form, Refusal::LastAdmin, e.what());
      case ChangeRefusal::NotPersisted:
        return refuse(form, Refusal::NotStored, e.what());
      case ChangeRefusal::UserExists:
      case ChangeRefusal::NoSuchUser:
      case ChangeRefusal::Bcrypt:
        break;
    }
    return refuse(form, refused, e.what());
  }
  return done();
}

AdminOutcome show_users(const AdminContext& ctx) {
  std::vector<Record> rows;
  for (auto& [name, role] : ctx.catalogue->list_users()) {
    rows.push_back({CypherValue::string(name), CypherValue::string(std::string(role.text()))});
  }
  return listing({"user", "role"}, std::move(rows));
}

AdminOutcome create_user(const AdminContext& ctx, std::string_view statement,
                         std::string_view command) {
  constexpr Form form = Form::CreateUser;
  const auto words = split_first_name(command_argument(command, 11));
  if (!words || words->second.empty()) {
    return refuse(form, Refusal::Usage, std::string(kCreateUsage));
  }
  std::optional<std::string> password = extract_password(statement);
  if (!password) return refuse(form, Refusal::Usage, std::string(kCreateUsage));
  std::optional<Role> role = Role::READER;
  if (std::optional<std::string_view> text = role_text(words->second)) {
    role = Role::parse(*text);
    if (!role) {
      std::fill(password->begin(), password->end(), '\0');
      return refuse(form, Refusal::Usage, invalid_role(*text));
    }
  }
  const std::string name = lower(words->first);
  AdminOutcome outcome = change_catalogue(
      ctx, form, Refusal::Exists,
      [&](const auth::CatalogTarget& t) { auth::add_user(t, name, *password, *role); });
  std::fill(password->begin(), password->end(), '\0');
  // IF NOT EXISTS makes a user already there a success that changes nothing.
  if (const auto* refused = std::get_if<AdminRefusal>(&outcome);
      refused && refused->kind == Refusal::Exists && if_not_exists(words->second)) {
    return done();
  }
  return outcome;
}

AdminOutcome alter_user(const AdminContext& ctx, std::string_view statement,
                        std::string_view command) {
  constexpr Form form = Form::AlterUser;
  const auto words = split_first_name(command_argument(command, 10));
  if (!words || words->second.empty()) {
    return refuse(form, Refusal::Usage, std::string(kAlterUsage));
  }
  const std::string name = lower(words->first);
  std::optional<std::string> password = extract_password(statement);
  std::optional<Role> role;
  if (std::optional<std::string_view> text = role_text(words->second)) {
    const std::string_view word = text->substr(0, text->find_first_of(" \t\r\n\f\v"));
    role = Role::parse(word);
    if (!role) {
      if (password) std::fill(password->begin(), password->end(), '\0');
      return refuse(form, Refusal::Usage, invalid_role(word));
    }
  } else if (!password) {
    return refuse(form, Refusal::Usage, "ALTER USER requires SET PASSWORD and/or SET ROLE");
  }
  AdminOutcome outcome =
      change_catalogue(ctx, form, Refusal::NotFound, [&](const auth::CatalogTarget& t) {
        auth::update_user(
            t, name, password ? std::optional<std::string_view>(*password) : std::nullopt, role);
      });
  if (password) std::fill(password->begin(), password->end(), '\0');
  return outcome;
}

AdminOutcome drop_user(const AdminContext& ctx, std::string_view command) {
  constexpr Form form = Form::DropUser;
  // The whole argument is the name, unless it is one in backticks.
  const std::string_view argument = command_argument(command, 9);
  std::optional<std::pair<std::string, std::string_view>> quoted;
  if (!argument.empty() && argument.front() == '`') quoted = split_first_name(argument);
  if (argument.empty() || (argument.front() == '`' && (!quoted || !quoted->second.empty()))) {
    return refuse(form, Refusal::Usage, "DROP USER requires a username");
  }
  const std::string name = lower(quoted ? std::string_view(quoted->first) : argument);
  if (ctx.user && *ctx.user == name) {
    return refuse(form, Refusal::OwnUser, "cannot drop the currently logged-in user");
  }
  return change_catalogue(ctx, form, Refusal::NotFound,
                          [&](const auth::CatalogTarget& t) { auth::remove_user(t, name); });
}

// ---- databases and aliases ----

// A registry refusal: a failed file write is NotStored whatever the form; the rest take `kind`.
AdminRefusal registry_refusal(Form form, const std::exception& e, Refusal kind) {
  const std::string_view message = e.what();
  if (starts_with(message, "failed to persist")) {
    return refuse(form, Refusal::NotStored, std::string(message));
  }
  return refuse(form, kind, std::string(message));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::optional<AdminRefusal> invalid_name(Form form, const char* what, const std::string& name) {
  std::optional<std::string> refusal = registry::invalid_name_refusal(what, name);
  if (!refusal) return std::nullopt;
  return refuse(form, Refusal::Usage, std::move(*refusal));
}

// A database or alias name as written, lower-cased: a name wholly in backticks is the name
// without them (a doubled backtick stands for one); any other text is taken as it stands.
std::string object_name(std::string_view text) {
  if (!text.empty() && text.front() == '`') {
    if (auto quoted = split_first_name(text); quoted && quoted->second.empty()) {
      return lower(quoted->first);
    }
  }
  return lower(text);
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

AdminOutcome show_databases(const AdminContext& ctx) {
  std::vector<Record> rows;
  for (registry::DatabaseListEntry& d : ctx.registry->list_databases()) {
    std::sort(d.aliases.begin(), d.aliases.end());
    CypherValue::List aliases;
    for (std::string& a : d.aliases) aliases.push_back(CypherValue::string(std::move(a)));
    const bool current = d.name == ctx.database;
    rows.push_back({CypherValue::string(std::move(d.name)), CypherValue::string("online"),
                    CypherValue::boolean(d.is_default), CypherValue::boolean(current),
                    CypherValue::boolean(d.read_only), CypherValue::list(std::move(aliases))});
  }
  return listing({"name", "currentStatus", "default", "current", "readOnly", "aliases"},
                 std::move(rows));
}

AdminOutcome show_aliases(const AdminContext& ctx) {
  std::vector<Record> rows;
  for (auto& [alias, target] : ctx.registry->list_aliases()) {
    rows.push_back({CypherValue::string(alias), CypherValue::string(target)});
  }
  return listing({"alias", "database"}, std::move(rows));
}

AdminOutcome create_database(const AdminContext& ctx, std::string_view argument) {
  constexpr Form form = Form::CreateDatabase;
  if (argument.empty()) {
    return refuse(form, Refusal::Usage, "CREATE DATABASE requires a database name");
  }
  const std::string name = object_name(argument);
  if (auto invalid = invalid_name(form, "database", name)) return std::move(*invalid);
  try {
    ctx.registry->create_database(name);
  } catch (const registry::RegistryError& e) {
    return registry_refusal(form, e, Refusal::Exists);
  }
  return done();
}

AdminOutcome drop_database(const AdminContext& ctx, std::string_view argument) {
  constexpr Form form = Form::DropDatabase;
  if (!ctx.allow_drop_database) {
    return refuse(form, Refusal::DropDisabled,
                  "DROP DATABASE is disabled. Start server with "
                  "LUMIVALE_ALLOW_DROP_DATABASE=true to enable.");
  }
  if (argument.empty()) {
    return refuse(form, Refusal::Usage, "DROP DATABASE requires a database name");
  }
  try {
    ctx.registry->drop_database(object_name(argument), ctx.database);
  } catch (const registry::RegistryError& e) {
    return registry_refusal(form, e, Refusal::DropRefused);
  }
  return done();
}

AdminOutcome load_database(const AdminContext& ctx, std::string_view statement,
                           std::string_view argument) {
  constexpr Form form = Form::LoadDatabase;
  const auto parts = split_at(argument, "FROM");
  if (!parts) return refuse(form, Refusal::Usage, std::string(kLoadUsage));
  if (parts->first.empty() || file_argument(parts->second).empty()) {
    return refuse(form, Refusal::Usage, "LOAD DATABASE requires a database name and file path");
  }
  const std::string name = object_name(parts->first);
  if (auto invalid = invalid_name(form, "database", name)) return std::move(*invalid);
  // The path as sent keeps its case.
  const std::string_view sent = command_argument(statement, 0);
  std::size_t from = std::string_view::npos;
  for (std::size_t i = 0; i + 4 <= sent.size() && from == std::string_view::npos; ++i) {
    if (cypher::equals_ascii_ci(sent.substr(i, 4), "FROM")) from = i;
  }
  if (from == std::string_view::npos) {
    // Full case mapping made a FROM the statement does not spell in ASCII.
    return refuse(form, Refusal::Usage, std::string(kLoadUsage));
  }
  const std::string file(file_argument(cypher::trim_white_space(sent.substr(from + 4))));
  logger(ctx.log_target)
      .info("load_database: triggered from {} LOAD DATABASE name={} file={}", ctx.origin, name,
            file);
  try {
    ctx.registry->load_database(name, file);
  } catch (const registry::RegistryError& e) {
    return registry_refusal(
        form, e, contains(e.what(), "already exists") ? Refusal::Exists : Refusal::Usage);
  }
  return done();
}

AdminOutcome create_alias(const AdminContext& ctx, std::string_view argument) {
  constexpr Form form = Form::CreateAlias;
  const auto parts = split_at(argument, "FOR DATABASE");
  if (!parts || parts->first.empty() || parts->second.empty()) {
    return refuse(form, Refusal::Usage,
                  "CREATE ALIAS requires: CREATE ALIAS <name> FOR DATABASE <target>");
  }
  const std::string alias = object_name(parts->first);
  if (auto invalid = invalid_name(form, "alias", alias)) return std::move(*invalid);
  try {
    ctx.registry->create_alias(alias, object_name(parts->second));
  } catch (const registry::RegistryError& e) {
    return registry_refusal(form, e,
                            contains(e.what(), "already") ? Refusal::Exists : Refusal::NotFound);
  }
  return done();
}

AdminOutcome drop_alias(const AdminContext& ctx, std::string_view argument) {
  constexpr Form form = Form::DropAlias;
  if (argument.empty()) return refuse(form, Refusal::Usage, "DROP ALIAS requires a name");
  try {
    ctx.registry->drop_alias(object_name(argument));
  } catch (const registry::RegistryError& e) {
    return registry_refusal(form, e, Refusal::NotFound);
  }
  return done();
}

AdminOutcome alter_alias(const AdminContext& ctx, std::string_view argument) {
  constexpr Form form = Form::AlterAlias;
  const auto parts = split_at(argument, "SET DATABASE");
  if (!parts || parts->first.empty() || parts->second.empty()) {
    return refuse(form, Refusal::Usage,
                  "ALTER ALIAS requires: ALTER ALIAS <name> SET DATABASE <target>");
  }
  try {
    ctx.registry->alter_alias(object_name(parts->first), object_name(parts->second));
  } catch (const registry::RegistryError& e) {
    return registry_refusal(form, e, Refusal::NotFound);
  }
  return done();
}

struct Prefix {
  std::string_view words;
  Form form;
};

// The prefix forms in the order they are tried, the SHOW forms among them by their place.
constexpr Prefix kPrefixes[] = {
    {"CREATE USER", Form::CreateUser},     {"DROP USER", Form::DropUser},
    {"ALTER USER", Form::AlterUser},       {"CREATE DATABASE", Form::CreateDatabase},
    {"DROP DATABASE", Form::DropDatabase}, {"LOAD DATABASE", Form::LoadDatabase},
    {"CREATE ALIAS", Form::CreateAlias},   {"DROP ALIAS", Form::DropAlias},
    {"ALTER ALIAS", Form::AlterAlias},
};

}  // namespace

bool is_user_form(Form form) {
  return form == Form::ShowUsers || form == Form::CreateUser || form == Form::DropUser ||
         form == Form::AlterUser;
}

std::optional<Form> recognise_form(std::string_view command) {
  if (matches_exactly(command, "SHOW USERS")) return Form::ShowUsers;
  for (const Prefix& p : kPrefixes) {
    if (p.form == Form::CreateDatabase && matches_exactly(command, "SHOW DATABASES")) {
      return Form::ShowDatabases;
    }
    if (p.form == Form::CreateAlias && matches_exactly(command, "SHOW ALIASES"))
      return Form::ShowAliases;
    if (starts_with(command, p.words)) return p.form;
  }
  return std::nullopt;
}

bool administration_refused(std::uint8_t role, std::string_view command) {
  // Who may administer is refused nothing: the command need not be classified.
  return auth::privilege_refusal(role, true, false).has_value() &&
         registry::is_admin_command(command);
}

std::optional<AdminOutcome> run_admin_form(std::optional<Form> form, std::string_view statement,
                                           std::string_view command, const AdminContext& ctx) {
  if (!ctx.catalogue && (starts_with(command, "SHOW USERS") || (form && is_user_form(*form)))) {
    // Without a catalogue any SHOW USERS text is a user statement, so none reaches the engine
    // as a query it cannot know.
    return refuse(form.value_or(Form::ShowUsers), Refusal::NoCatalogue,
                  "user management not available (auth not configured)");
  }
  if (!form) return std::nullopt;
  switch (*form) {
    case Form::ShowUsers:
      return show_users(ctx);
    case Form::CreateUser:
      return create_user(ctx, statement, command);
    case Form::DropUser:
      return drop_user(ctx, command);
    case Form::AlterUser:
      return alter_user(ctx, statement, command);
    case Form::ShowDatabases:
      return show_databases(ctx);
    case Form::CreateDatabase:
      return create_database(ctx, command_argument(command, 15));
    case Form::DropDatabase:
      return drop_database(ctx, command_argument(command, 13));
    case Form::LoadDatabase:
      return load_database(ctx, statement, command_argument(command, 13));
    case Form::ShowAliases:
      return show_aliases(ctx);
    case Form::CreateAlias:
      return create_alias(ctx, command_argument(command, 12));
    case Form::DropAlias:
      return drop_alias(ctx, command_argument(command, 10));
    case Form::AlterAlias:
      return alter_alias(ctx, command_argument(command, 11));
  }
  return std::nullopt;
}

}  // namespace lumivale::server::admin
