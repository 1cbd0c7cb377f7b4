// apoc.load.jsonParams: one HTTP request per input row, POST when the payload is a non-empty
// String (the payload is the body) and GET otherwise, with the header map's entries as headers in
// key order; the answer is read whole as one JSON value, an array spread into rows. The request
// goes through the one client LOAD CSV uses, with its policy (http and https only, also after
// redirects; error statuses fail; the body cap; the statement's deadline).
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/column_rows.h"
#include "apoc/procedures/lenient_argument.h"
#include "apoc/procedures/procedures.h"
#include "cypher/csv/http_fetch.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/functions/json.h"
#include "cypher/url_secrets.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::mask_url_passwords;
using cypher::ValueKind;

namespace {

constexpr std::string_view kPrefix = "apoc.load.jsonParams: ";

[[noreturn]] void json_params_error(std::string_view text) {
  throw CypherError::runtime(std::string(kPrefix) + std::string(text));
}

cypher::csv::HttpRequest json_params_request(const cypher::procedure::FamilyCall& call,
                                             const cypher::frame::Row& input, std::string url) {
  cypher::csv::HttpRequest request;
  request.url = std::move(url);
  request.user_agent = "lumivale-load-json";
  request.deadline_ns = cypher::eval::query_deadline_ns();
  const std::optional<CypherValue> headers = lenient_optional_argument(call, 1, input);
  if (headers && headers->is(ValueKind::Map)) {
    for (const auto& [name, value] : headers->as_map()) {
      request.headers.emplace_back(name,
                                   cypher::functions::graph_functions::value_to_string(value));
    }
  }
  std::optional<CypherValue> payload = lenient_optional_argument(call, 2, input);
  if (payload && payload->is(ValueKind::String) && !payload->as_string().empty()) {
    request.method = "POST";
    request.body = std::move(payload->as_string());
  }
  return request;
}

void load_rows(const cypher::procedure::FamilyCall& call, const cypher::frame::Row& input,
               ColumnRows& rows) {
  CypherValue url = eval_argument(call, 0, input);
  if (!url.is(ValueKind::String)) return;
  const cypher::csv::HttpRequest request =
      json_params_request(call, input, std::move(url.as_string()));
  auto answer = cypher::csv::http_request(request);
  if (const auto* failure = std::get_if<cypher::csv::HttpFetchFailure>(&answer)) {
    // A request cut short by the statement's deadline is the statement's time-out.
    cypher::eval::check_deadline();
    json_params_error(mask_url_passwords(failure->text));
  }
  cypher::functions::JsonParse parsed =
      cypher::functions::parse_json(std::get<std::string>(answer));
  if (!parsed.value) json_params_error("Failed to read JSON: " + parsed.error.text());
  CypherValue value = cypher::functions::value_from_json(std::move(*parsed.value));
  if (!value.is(ValueKind::List)) {
    rows.add(input, std::move(value));
    return;
  }
  rows.reserve_more(value.as_list().size());
  for (CypherValue& element : value.as_list()) rows.add(input, std::move(element));
}

std::vector<cypher::frame::Row> json_params(const ApocCall& apoc) {
  ColumnRows rows(apoc.call, "value");
  for (const cypher::frame::Row& input : apoc.call.rows) load_rows(apoc.call, input, rows);
  return rows.take();
}

}  // namespace

void install_json_params_procedure() { set_family_handler("json_params_load", &json_params); }

}  // namespace lumivale::apoc
