#include "server/admin_statements/procedure_shortcut.h"

#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/unicode_text.h"
#include "server/statement/autocommit.h"

namespace lumivale::server::admin {

std::optional<Shortcut> procedure_shortcut(std::string_view statement) {
  if (statement.size() <= 5 || !cypher::equals_ascii_ci(statement.substr(0, 4), "CALL") ||
      statement[4] != ' ') {
    return std::nullopt;
  }
  std::string_view p = cypher::trim_white_space(statement.substr(5));
  while (p.size() >= 2 && p.substr(p.size() - 2) == "()") p.remove_suffix(2);
  while (!p.empty() && p.back() == '(') p.remove_suffix(1);
  const std::string name = cypher::ascii_lower(cypher::trim_white_space(p));
  if (name == "db.ping") return Shortcut::Ping;
  if (name == "db.labels") return Shortcut::Labels;
  if (name == "db.propertykeys") return Shortcut::PropertyKeys;
  if (name == "db.relationshiptypes") return Shortcut::RelationshipTypes;
  if (name == "dbms.components") return Shortcut::Components;
  return std::nullopt;
}

cypher::session::QueryResult answer_shortcut(Shortcut shortcut, core::SharedGraph& graph,
                                             const std::optional<std::string>& user) {
  const char* call = nullptr;
  switch (shortcut) {
    case Shortcut::Ping:
      return cypher::session::QueryResult{};
    case Shortcut::Labels:
      call = "CALL db.labels()";
      break;
    case Shortcut::PropertyKeys:
      call = "CALL db.propertyKeys()";
      break;
    case Shortcut::RelationshipTypes:
      call = "CALL db.relationshipTypes()";
      break;
    case Shortcut::Components:
      call = "CALL dbms.components()";
      break;
  }
  core::ReadTx read = graph.begin_read();
  statement::StatementThreadGuard guard(user, std::nullopt);
  cypher::session::QueryResult result = cypher::session::execute_query(read, call, {});
  result.kind = cypher::session::QueryKind::Read;
  return result;
}

}  // namespace lumivale::server::admin
