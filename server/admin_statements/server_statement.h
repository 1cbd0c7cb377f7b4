// What a statement is, decided in one place for every front end that takes statement text (Bolt,
// gRPC): one of the server's own statements, answered here without the query engine, or a
// statement for the engine. The checks run in one order: the administration gate (a READER or an
// EDITOR is refused any statement that begins with an administration keyword), SHOW INDEX INFO
// and SHOW CONSTRAINT INFO, the administration forms (admin_forms), then the procedure shortcuts
// (procedure_shortcut). What none of them takes goes on to the engine. The front ends keep only
// their own rendering and their wire codes for each outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "server/admin_statements/admin_forms.h"
#include "server/admin_statements/procedure_shortcut.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::admin {

// The refusal of an administration statement to a caller without the right to administer.
inline constexpr std::string_view kAdminPrivilegeRequired = "admin privilege required";

// The schema listings: SHOW INDEX INFO and SHOW CONSTRAINT INFO, matched exactly on the command
// text (any case, white space trimmed, one trailing ";" at most).
enum class SchemaInfo : std::uint8_t { Indexes, Constraints };

// A statement's text read for the server's own statements, before any of it runs. Keeps a view
// of the text it was read from, which must outlive it.
class ServerStatement {
 public:
  // `statement` as the front end hands it on: the forms and the shortcuts read it as it is (the
  // shortcuts need "call " at its very start), the keywords are matched on its command text.
  explicit ServerStatement(std::string_view statement);

  std::string_view text() const { return text_; }
  // The statement trimmed and upper-cased in full Unicode (see command_text).
  const std::string& command() const { return command_; }

  std::optional<SchemaInfo> schema_info() const { return schema_info_; }
  std::optional<Form> form() const { return form_; }
  std::optional<Shortcut> shortcut() const { return shortcut_; }

  // Whether the server runs the statement itself wherever it is sent: an administration form,
  // any text that begins with SHOW USERS (a user statement on a server without a catalogue), or
  // a procedure shortcut. The gate alone and the schema listings do not count.
  bool names_server_command() const;

 private:
  std::string_view text_;
  std::string command_;
  std::optional<SchemaInfo> schema_info_;
  std::optional<Form> form_;
  std::optional<Shortcut> shortcut_;
};

// The statement goes on to the engine.
struct EngineStatement {};

// The caller may not administer (answer kAdminPrivilegeRequired).
struct PrivilegeRefusal {};

// A shortcut that could not be answered: the store's error (no reader slot free) or the engine's.
struct ShortcutFailure {
  std::variant<core::GraphError, cypher::CypherError> error;
};

// One outcome per statement. A QueryResult is a form's result (listings query kind 0, changes no
// columns and kind 3, no plan, counters zero) or a shortcut's (query kind 0); an AdminRefusal is
// a form's refusal, which changed nothing; a SchemaInfo is left to the front end to render.
using StatementAnswer = std::variant<EngineStatement, PrivilegeRefusal, SchemaInfo,
                                     cypher::session::QueryResult, AdminRefusal, ShortcutFailure>;

// Answers `statement` for a caller with `role` (0 READER, 1 EDITOR, 2 ADMIN, 3 none: one without
// a role passes the gate; whether a statement writes is decided from its compiled plan later).
// A form runs through `context`; a shortcut reads a fresh snapshot of `graph`, the addressed
// database. Blocks for bcrypt and file writes.
StatementAnswer answer_statement(const ServerStatement& statement, std::uint8_t role,
                                 const AdminContext& context, core::SharedGraph& graph);

}  // namespace lumivale::server::admin
