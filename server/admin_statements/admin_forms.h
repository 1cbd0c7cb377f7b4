// The server's administration statements, shared by every front end that takes statement text
// (Bolt, gRPC): users (SHOW, CREATE, ALTER, DROP USER), databases (SHOW, CREATE, DROP, LOAD
// DATABASE) and aliases (SHOW, CREATE, DROP, ALTER ALIAS). Each form is recognised on the command
// text (see command_text), parsed once here and carried out through the user-change path and the
// registry; the outcome is a result or a refusal of a kind each front end turns into its own
// status code. Passwords are taken from the statement as sent and never reach an outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cypher/session/session.h"

namespace lumivale::server::auth {
class SharedAuthCatalog;
}
namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::admin {

// The forms, in the order they are tried.
enum class Form : std::uint8_t {
  ShowUsers,
  CreateUser,
  DropUser,
  AlterUser,
  ShowDatabases,
  CreateDatabase,
  DropDatabase,
  LoadDatabase,
  ShowAliases,
  CreateAlias,
  DropAlias,
  AlterAlias,
};

bool is_user_form(Form form);

// Why a form was refused. The message of a refusal is the exact text for the client.
enum class Refusal : std::uint8_t {
  Usage,                   // usage texts, invalid names, invalid roles, a file LOAD cannot take
  OwnUser,                 // "cannot drop the currently logged-in user"
  NoCatalogue,             // a user form on a server without a user catalogue
  InsideWriteTransaction,  // a user change while the caller holds the default database's writer
  EmptyArgument,           // "password must not be empty", "username must not be empty"
  LastAdmin,               // the change would leave no ADMIN (first user too), or no user at all
  NotStored,               // the change could not be written and was undone
  Exists,                  // the user, database or alias exists already
  NotFound,                // no such user, database or alias
  DropRefused,             // the registry refused DROP DATABASE
  DropDisabled,            // DROP DATABASE is not allowed on this server
};

struct AdminRefusal {
  Form form;
  Refusal kind;
  std::string message;
};

// A result (listings query kind 0, changes no columns and kind 3, no plan, counters zero) or a
// refusal. A refused statement changes nothing.
using AdminOutcome = std::variant<cypher::session::QueryResult, AdminRefusal>;

// What a form needs of the front end that runs it.
struct AdminContext {
  std::shared_ptr<registry::DatabaseRegistry> registry;
  // None on a server built without one: every user form is then refused with NoCatalogue.
  std::shared_ptr<auth::SharedAuthCatalog> catalogue;
  // The longest a catalogue write may wait for the default database's writer lock.
  std::optional<std::chrono::milliseconds> write_wait;
  // The caller, who may not drop themself.
  std::optional<std::string> user;
  // The addressed database's own name: SHOW DATABASES marks it current, DROP DATABASE keeps it.
  std::string database;
  bool allow_drop_database = false;
  // The caller's own transaction holds the default database's writer lock, which writing the
  // catalogue into its file needs: user changes are refused.
  bool holds_default_writer = false;
  // Where LOAD DATABASE logs its start, and the front end named in that line.
  std::string_view log_target;
  std::string_view origin;
};

// The form `command` (see command_text) begins with, none for every other statement. SHOW forms
// match exactly (with one optional trailing ";"), the others as prefixes, without a word boundary.
std::optional<Form> recognise_form(std::string_view command);

// True when a caller with `role` (0 READER, 1 EDITOR, 2 ADMIN, 3 none) may not run `command`:
// a READER or an EDITOR and a statement that begins with an administration keyword (SHOW
// DATABASES is open to all). Decided on the command text the forms are recognised on, so no
// spelling that full case mapping turns into a keyword slips past it.
bool administration_refused(std::uint8_t role, std::string_view command);

// Carries out `form`, the one `command` begins with (recognise_form), or answers none when there
// is none: on a server without a catalogue any text that begins with SHOW USERS is refused as a
// user statement, so none reaches the engine as a query it cannot know. `statement` is the text
// as sent (passwords and LOAD's path are cut from it).
std::optional<AdminOutcome> run_admin_form(std::optional<Form> form, std::string_view statement,
                                           std::string_view command, const AdminContext& context);

}  // namespace lumivale::server::admin
