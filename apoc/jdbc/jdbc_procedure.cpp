#include "apoc/jdbc/jdbc_procedure.h"

#include <vector>

#include "core/graph/utf8.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/jdbc/load_jdbc.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::equals_ascii_ci;
using cypher::is_white_space;
using cypher::ValueKind;

namespace {

std::vector<ProcedureRow> jdbc_rows(const cypher::procedure::FamilyCall& call,
                                    const cypher::frame::Row& input) {
  const CypherValue url = eval_argument(call, 0, input);
  if (!url.is(ValueKind::String)) return {};
  const CypherValue table_or_sql = eval_argument(call, 1, input);
  if (!table_or_sql.is(ValueKind::String)) return {};
  std::vector<CypherValue> maps =
      jdbc::load_jdbc_rows(url.as_string(), jdbc_sql_text(table_or_sql.as_string()));
  std::vector<ProcedureRow> rows(maps.size());
  for (std::size_t i = 0; i < maps.size(); ++i) rows[i].add("row", std::move(maps[i]));
  return rows;
}

std::vector<cypher::frame::Row> sql_load_family(const ApocCall& apoc) {
  return run_per_row(apoc.call,
                     [&](const cypher::frame::Row& input) { return jdbc_rows(apoc.call, input); });
}

}  // namespace

std::string jdbc_sql_text(std::string_view table_or_sql) {
  std::size_t pos = 0;
  while (pos < table_or_sql.size()) {
    std::size_t next = pos;
    const char32_t c = core::next_scalar(table_or_sql, next);
    if (!is_white_space(c)) break;
    pos = next;
  }
  const std::string_view rest = table_or_sql.substr(pos);
  if (rest.size() >= 6 && equals_ascii_ci(rest.substr(0, 6), "select")) {
    return std::string(table_or_sql);
  }
  return "SELECT * FROM " + std::string(table_or_sql);
}

void install_jdbc_procedure() { set_family_handler("sql_load", &sql_load_family); }

}  // namespace lumivale::apoc
