// The procedures that run Cypher text given as an argument inside the calling statement:
// apoc.when and apoc.do.when (one of two texts by a condition), apoc.case and apoc.do.case (the
// first text whose condition holds), apoc.cypher.run and doIt, runWrite, runSchema and
// runTimeboxed (one text, the last under a time limit), runMany and runManyReadOnly (a list of
// statements). Each text sees only the parameters passed to it and may do no more than the
// calling procedure's effect allows.
#include <optional>
#include <string>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/nested_support.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/lexer/lexer.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::SpannedToken;
using cypher::tokenize;
using cypher::TokenKind;
using cypher::trim_white_space;
using cypher::ValueKind;

namespace {

constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Each result row of the text as one procedure row with its result map in `value`.
std::vector<ProcedureRow> value_rows(const ApocCall& call, std::string_view text,
                                     cypher::eval::ParameterMap parameters) {
  cypher::executor::QueryResult result = run_nested(call, text, std::move(parameters));
  std::vector<ProcedureRow> rows;
  rows.reserve(result.records.size());
  for (cypher::executor::Record& record : result.records) {
    rows.push_back(ProcedureRow{}.add("value", result_map(result.columns, std::move(record))));
  }
  return rows;
}

cypher::eval::ParameterMap optional_parameters(const cypher::procedure::FamilyCall& call,
                                               std::size_t index, const cypher::frame::Row& input) {
  return parameters_from(eval_optional_argument(call, index, input));
}

std::vector<cypher::frame::Row> when(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    const CypherValue condition = eval_argument(call, 0, input);
    const bool holds = condition.is(ValueKind::Bool) && condition.as_bool();
    std::optional<CypherValue> text;
    if (holds) {
      text = eval_argument(call, 1, input);
    } else {
      text = eval_optional_argument(call, 2, input);
    }
    if (!text) return {};
    if (!text->is(ValueKind::String)) {
      throw CypherError::type("apoc.when branch queries must be STRINGs");
    }
    if (is_blank(text->as_string())) return {};
    return value_rows(apoc, text->as_string(), optional_parameters(call, 3, input));
  });
}

std::vector<cypher::frame::Row> case_procedure(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    const CypherValue conditionals = eval_argument(call, 0, input);
    std::optional<std::string> chosen;
    if (conditionals.is(ValueKind::List)) {
      const CypherValue::List& list = conditionals.as_list();
      for (std::size_t i = 0; i < list.size(); i += 2) {
        if (!list[i].is(ValueKind::Bool) || !list[i].as_bool()) continue;
        if (i + 1 < list.size() && list[i + 1].is(ValueKind::String)) {
          chosen = list[i + 1].as_string();
        }
        break;
      }
    }
    if (!chosen) {
      std::optional<CypherValue> otherwise = eval_optional_argument(call, 1, input);
      chosen = otherwise && otherwise->is(ValueKind::String) ? otherwise->as_string() : "";
    }
    if (is_blank(*chosen)) return {};
    return value_rows(apoc, *chosen, optional_parameters(call, 2, input));
  });
}

std::vector<cypher::frame::Row> run(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue text = eval_argument(call, 0, input);
    if (!text.is(ValueKind::String)) {
      throw CypherError::type("statement must be a STRING, got " + std::string(text.type_name()));
    }
    return value_rows(apoc, text.as_string(), optional_parameters(call, 1, input));
  });
}

// The statement's deadline for one nested run, put back on every exit.
class DeadlineScope {
 public:
  explicit DeadlineScope(cypher::eval::QueryContext* context)
      : context_(context), saved_(context ? context->deadline_ns : std::nullopt) {}
  ~DeadlineScope() {
    if (context_ != nullptr) context_->deadline_ns = saved_;
  }
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  cypher::eval::QueryContext* context_;
  std::optional<std::int64_t> saved_;
};

// runWrite, runSchema and runTimeboxed: a statement that is not a String gives no rows.
std::vector<cypher::frame::Row> run_single(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool timeboxed = apoc.lowered.ends_with("timeboxed");
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    const CypherValue text = eval_argument(call, 0, input);
    if (!text.is(ValueKind::String)) return {};
    cypher::eval::ParameterMap parameters = optional_parameters(call, 1, input);
    std::optional<std::int64_t> timeout_ms;
    if (timeboxed) {
      std::optional<CypherValue> timeout = eval_optional_argument(call, 2, input);
      if (timeout && timeout->is(ValueKind::Integer))
        timeout_ms = std::max<std::int64_t>(timeout->as_int(), 1);
    }
    if (!timeout_ms) return value_rows(apoc, text.as_string(), std::move(parameters));
    // The limit applies to the nested run only and never extends the statement's own.
    const DeadlineScope scope(cypher::eval::current_query_context());
    set_query_deadline(*timeout_ms / 1000, (*timeout_ms % 1000) * kNanosPerMilli);
    return value_rows(apoc, text.as_string(), std::move(parameters));
  });
}

// The statements of a text: the pieces between semicolons that stand outside string literals,
// quoted names and comments, trimmed; empty pieces are left out. A lexical fault of the text is
// its error.
std::vector<std::string_view> split_statements(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  auto add = [&](std::size_t end) {
    const std::string_view piece = trim_white_space(text.substr(begin, end - begin));
    if (!piece.empty()) pieces.push_back(piece);
  };
  for (const SpannedToken& token : tokenize(text)) {
    if (token.token.kind() != TokenKind::Semicolon) continue;
    add(token.start);
    begin = token.end;
  }
  add(text.size());
  return pieces;
}

std::vector<cypher::frame::Row> run_many(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    const CypherValue text = eval_argument(call, 0, input);
    if (!text.is(ValueKind::String)) return {};
    const cypher::eval::ParameterMap parameters = optional_parameters(call, 1, input);
    std::vector<ProcedureRow> rows;
    std::int64_t counter = 0;
    for (std::string_view statement : split_statements(text.as_string())) {
      cypher::executor::QueryResult result = run_nested(apoc, statement, parameters);
      for (cypher::executor::Record& record : result.records) {
        ProcedureRow row;
        row.add("row", CypherValue::integer(counter++));
        row.add("result", result_map(result.columns, std::move(record)));
        rows.push_back(std::move(row));
      }
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> cypher_family(const ApocCall& apoc) {
  const std::string_view name = apoc.lowered;
  if (name == "apoc.when" || name == "apoc.do.when") return when(apoc);
  if (name == "apoc.cypher.run" || name == "apoc.cypher.doit") return run(apoc);
  if (name.starts_with("apoc.cypher.runmany")) return run_many(apoc);
  return run_single(apoc);
}

}  // namespace

void install_cypher_procedures() {
  set_family_handler("cypher_run", &cypher_family);
  set_family_handler("case", &case_procedure);
}

}  // namespace lumivale::apoc
