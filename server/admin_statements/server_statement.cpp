#include "server/admin_statements/server_statement.h"

#include "server/admin_statements/command_text.h"

namespace lumivale::server::admin {

namespace {

std::optional<SchemaInfo> recognise_schema_info(std::string_view command) {
  if (matches_exactly(command, "SHOW INDEX INFO")) return SchemaInfo::Indexes;
  if (matches_exactly(command, "SHOW CONSTRAINT INFO")) return SchemaInfo::Constraints;
  return std::nullopt;
}

}  // namespace

ServerStatement::ServerStatement(std::string_view statement)
    : text_(statement),
      command_(command_text(statement)),
      schema_info_(recognise_schema_info(command_)),
      form_(recognise_form(command_)),
      shortcut_(procedure_shortcut(statement)) {}

bool ServerStatement::names_server_command() const {
  return form_ || command_.starts_with("SHOW USERS") || shortcut_;
}

StatementAnswer answer_statement(const ServerStatement& statement, std::uint8_t role,
                                 const AdminContext& context, core::SharedGraph& graph) {
  if (administration_refused(role, statement.command())) return PrivilegeRefusal{};
  if (std::optional<SchemaInfo> listing = statement.schema_info()) return *listing;
  if (std::optional<AdminOutcome> outcome =
          run_admin_form(statement.form(), statement.text(), statement.command(), context)) {
    if (auto* refused = std::get_if<AdminRefusal>(&*outcome)) return std::move(*refused);
    return std::get<cypher::session::QueryResult>(std::move(*outcome));
  }
  const std::optional<Shortcut> shortcut = statement.shortcut();
  if (!shortcut) return EngineStatement{};
  try {
    return answer_shortcut(*shortcut, graph, context.user);
  } catch (const core::GraphError& e) {
    return ShortcutFailure{e};
  } catch (const cypher::CypherError& e) {
    return ShortcutFailure{e};
  }
}

}  // namespace lumivale::server::admin
