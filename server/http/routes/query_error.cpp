// The error body of a failed query.
#include <string>

#include "server/http/routes/query.h"

namespace lumivale::server::http {

namespace {

using cypher::CypherError;
using cypher::functions::JsonObject;

JsonValue json(JsonValue::Data data) { return JsonValue{std::move(data)}; }

// The byte length of the UTF-8 character that starts with `lead` (a stray byte counts as one).
std::size_t char_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

struct LineColumn {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// Line and column (in characters, from 1) of the byte offset `offset` of `text`: the characters
// that begin before it are counted; an offset past the end counts them all.
LineColumn line_column(std::string_view text, std::size_t offset) {
  LineColumn at;
  std::size_t passed = 0;
  while (passed < text.size() && passed < offset) {
    const unsigned char lead = static_cast<unsigned char>(text[passed]);
    passed += char_length(lead);
    if (lead == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

struct Condition {
  const char* code;
  const char* text;
};

Condition condition_of(CypherError::Kind kind) {
  switch (kind) {
    case CypherError::Kind::Syntax:
    case CypherError::Kind::Semantic:
      return {"42000", "syntax error or access rule violation"};
    case CypherError::Kind::Type:
    case CypherError::Kind::Graph:
      return {"22000", "data exception"};
    case CypherError::Kind::Runtime:
      break;
  }
  return {"40000", "transaction rollback"};
}

}  // namespace

JsonValue map_query_error(bool gql, const CypherError& error, std::string_view query) {
  const std::string message = error.what();
  JsonObject body;
  body.emplace("error", json(message));
  if (!gql) return json(std::move(body));

  const Condition condition = condition_of(error.kind());
  JsonObject status;
  status.emplace("condition", json(std::string(condition.text)));
  status.emplace("gql_status", json(std::string(condition.code)));
  status.emplace("message", json(message));
  status.emplace("nested_status_objects", json(cypher::functions::JsonArray{}));
  if (error.kind() == CypherError::Kind::Syntax) {
    const LineColumn at = line_column(query, error.position());
    JsonObject position;
    position.emplace("column", json(at.column));
    position.emplace("line", json(at.line));
    position.emplace("offset", json(static_cast<std::uint64_t>(error.position())));
    status.emplace("position", json(std::move(position)));
  }
  status.emplace("statement_text", json(std::string(query)));
  status.emplace("statement_type", json(std::string("query")));
  body.emplace("gql_status_object", json(std::move(status)));
  return json(std::move(body));
}

}  // namespace lumivale::server::http
