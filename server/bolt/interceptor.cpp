#include "server/bolt/interceptor.h"

#include "cypher/unicode_text.h"
#include "server/bolt/database_commands.h"
#include "server/bolt/schema_info.h"
#include "server/bolt/summary.h"
#include "server/bolt/user_commands.h"
#include "server/registry/classify.h"

namespace lumivale::server::bolt {

namespace {

using PS = PackStreamValue;

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

}  // namespace

std::string command_text(std::string_view statement) {
  return std::string(cypher::trim_white_space(cypher::unicode_upper(statement)));
}

std::string_view command_argument(std::string_view text, std::size_t prefix) {
  std::string_view r = cypher::trim_white_space(text.substr(std::min(prefix, text.size())));
  while (!r.empty() && r.back() == ';') r.remove_suffix(1);
  return cypher::trim_white_space(r);
}

std::optional<std::pair<std::string_view, std::string_view>> split_first_word(
    std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  if (end == text.size()) return std::nullopt;
  return std::make_pair(text.substr(0, end), cypher::trim_white_space(text.substr(end)));
}

BoltResponse admin_result_response(BoltConnection& c, std::vector<std::string> columns,
                                   std::vector<cypher::executor::Record> rows, std::uint8_t kind) {
  const std::int64_t qid = c.next_qid++;
  c.last_qid = qid;
  PendingResult r;
  r.started = Clock::now();
  r.query_type = kind;
  r.body = Materialized{std::move(rows), 0};
  c.open_results_insert(qid, std::move(r));
  c.state = c.in_transaction() ? ConnectionState::TX_STREAMING : ConnectionState::STREAMING;
  PS::List fields;
  for (std::string& name : columns) fields.push_back(PS::string(std::move(name)));
  PackStreamMap meta;
  meta.emplace_back("fields", PS::list(std::move(fields)));
  meta.emplace_back("t_first", PS::integer(0));
  meta.emplace_back("type", PS::string(query_kind_text(kind)));
  meta.emplace_back("qid", PS::integer(qid));
  meta.emplace_back("db", PS::string(c.database));
  return BoltResponse::success(std::move(meta));
}

std::optional<BoltResponse> intercept_admin_statement(BoltConnection& c,
                                                      std::string_view statement) {
  const std::string command = command_text(statement);
  // The gate reads the same upper-cased text the commands are recognised on, so no spelling
  // that full case mapping turns into a command keyword slips past it.
  if ((c.role == 0 || c.role == 1) && registry::is_admin_command(command)) {
    return c.fail(kForbidden, "admin privilege required");
  }
  if (auto answer = handle_user_command(c, statement, command)) return answer;
  if (auto answer = handle_database_admin_command(c, statement, command)) return answer;
  return procedure_shortcut(c, statement);
}

}  // namespace lumivale::server::bolt
