// Server errors, their status codes and the FAILURE metadata built from them.
#include "server/bolt/server_error.h"

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/debug_text.h"
#include "cypher/eval/running_statements.h"

namespace lumivale::server::bolt {
namespace {

using Kind = ServerError::Kind;

struct KindInfo {
  const char* name;    // debug rendering
  const char* prefix;  // display text before the payload
};

constexpr KindInfo kKinds[] = {
    {"Io", "I/O error: "},
    {"PackStream", "PackStream error: "},
    {"Protocol", "protocol error: "},
    {"Handshake", "handshake error: "},
    {"SyntaxError", "syntax error: "},
    {"TypeError", "type error: "},
    {"SemanticError", "semantic error: "},
    {"Query", "query error: "},
    {"Graph", "graph error: "},
    {"ConnectionClosed", "connection closed"},
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

PackStreamValue str(std::string_view text) { return PackStreamValue::string(std::string(text)); }

}  // namespace

ServerError::ServerError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  const KindInfo& info = kKinds[static_cast<std::size_t>(kind)];
  text_ = info.prefix;
  if (kind != Kind::ConnectionClosed) text_ += message_;
}

std::string ServerError::debug_text() const {
  std::string out = kKinds[static_cast<std::size_t>(kind_)].name;
  if (kind_ == Kind::ConnectionClosed) return out;
  out += '(';
  cypher::append_debug_string(out, message_);
  out += ')';
  return out;
}

ServerError query_error_to_server_error(const cypher::CypherError& error) {
  switch (error.kind()) {
    case cypher::CypherError::Kind::Syntax:
      return {Kind::SyntaxError,
              "at position " + std::to_string(error.position()) + ": " + error.message()};
    case cypher::CypherError::Kind::Type:
      return {Kind::TypeError, error.message()};
    case cypher::CypherError::Kind::Semantic:
      return {Kind::SemanticError, error.message()};
    case cypher::CypherError::Kind::Runtime:
      return {Kind::Query, error.message()};
    case cypher::CypherError::Kind::Graph:
      return {Kind::Graph, error.graph_error() != nullptr ? std::string(error.graph_error()->what())
                                                          : error.message()};
  }
  return {Kind::Query, error.message()};
}

namespace {

// A procedure refused the settings or arguments it was given (a setting of the wrong kind, say an
// integer setting sent as a float, which is how a JavaScript driver sends every plain number): the
// client's call is at fault, not the database.
bool names_refused_procedure_argument(std::string_view message) {
  return contains(message, ": invalid algorithm config: ") ||
         (contains(message, "` failed: argument '") && contains(message, "' has wrong type: ")) ||
         contains(message, "` failed: missing required argument '");
}

// A procedure name no catalogue knows, whether the checks or the CALL operator found it so: the
// client named something that is not there, which its syntax does not say.
bool names_unknown_procedure(std::string_view message) {
  constexpr std::string_view kMarker = "ProcedureNotFound: ";
  const std::size_t at = message.find(kMarker);
  // The checks' syntax errors carry "at position N: " before it.
  return at == 0 || (at != std::string_view::npos && message.starts_with("at position ") &&
                     message.substr(at - 2, 2) == ": ");
}

}  // namespace

StatusAnswer neo_status_code(const ServerError& error) {
  const std::string& m = error.message();
  if ((error.kind() == Kind::SyntaxError || error.kind() == Kind::SemanticError) &&
      names_unknown_procedure(m)) {
    return {"Neo.ClientError.Procedure.ProcedureNotFound", m};
  }
  switch (error.kind()) {
    case Kind::Protocol:
      return {"Neo.ClientError.Request.Invalid", m};
    case Kind::SyntaxError:
      return {"Neo.ClientError.Statement.SyntaxError", m};
    case Kind::TypeError:
      return {"Neo.ClientError.Statement.TypeError", m};
    case Kind::SemanticError:
      if (contains(m, "parameter")) return {"Neo.ClientError.Statement.ParameterMissing", m};
      if (contains(m, "not found") || contains(m, "unknown")) {
        return {"Neo.ClientError.Statement.EntityNotFound", m};
      }
      return {"Neo.ClientError.Statement.SemanticError", m};
    case Kind::Query:
      if (contains(m, "timed out (exceeded")) {
        return {"Neo.TransientError.Transaction.TransactionTimedOut", m};
      }
      if (contains(m, "exceeded server memory limit")) {
        return {"Neo.TransientError.General.MemoryPoolOutOfMemoryError", m};
      }
      // Ended on purpose: a driver must not run it again.
      if (m.starts_with(cypher::eval::kTransactionTerminatedMessage)) {
        return {"Neo.ClientError.Transaction.Terminated", m};
      }
      if (names_refused_procedure_argument(m)) {
        return {"Neo.ClientError.Procedure.ProcedureCallFailed", m};
      }
      return {"Neo.DatabaseError.Statement.ExecutionFailed", m};
    case Kind::Graph:
      if (contains(m, "memory limit exceeded")) {
        return {"Neo.TransientError.General.MemoryPoolOutOfMemoryError", m};
      }
      if (contains(m, "deadlock")) return {"Neo.TransientError.Transaction.DeadlockDetected", m};
      // Deleting a node that still has relationships breaks the rule that every relationship has
      // both its ends: the client's statement, not the database, is at fault.
      if (contains(m, "constraint") || contains(m, "still has edges attached")) {
        return {"Neo.ClientError.Schema.ConstraintValidationFailed", m};
      }
      return {"Neo.DatabaseError.General.UnknownError", m};
    case Kind::Io:
    case Kind::PackStream:
    case Kind::Handshake:
    case Kind::ConnectionClosed:
      break;
  }
  return {"Neo.DatabaseError.General.UnknownError", error.what()};
}

GqlStatus gql_status_of(std::string_view code) {
  if (ends_with(code, "Statement.SyntaxError")) {
    return {"42001", "error: syntax error or access rule violation - invalid syntax"};
  }
  if (ends_with(code, "Statement.ParameterMissing")) {
    return {"42N51", "error: syntax error or access rule violation - invalid parameter"};
  }
  if (contains(code, ".Security.")) {
    return {"42NFF", "error: syntax error or access rule violation - permission/access denied"};
  }
  if (contains(code, "TransientError")) {
    return {"51T01", "error: system configuration or operation exception - transient error"};
  }
  return {"50N42", "error: general processing exception - unexpected error"};
}

std::string_view classification_of(std::string_view code) {
  if (contains(code, "ClientError")) return "CLIENT_ERROR";
  if (contains(code, "TransientError")) return "TRANSIENT_ERROR";
  return "DATABASE_ERROR";
}

std::string_view severity_of(std::string_view code) {
  return contains(code, "TransientError") ? "WARNING" : "ERROR";
}

PackStreamMap failure_metadata(std::uint8_t major, std::uint8_t minor, std::string_view code,
                               std::string_view message) {
  PackStreamMap meta;
  meta.emplace_back("code", str(code));
  meta.emplace_back("message", str(message));
  if (major < 5 || (major == 5 && minor < 6)) return meta;
  PackStreamMap diagnostic;
  diagnostic.emplace_back("OPERATION", str(""));
  diagnostic.emplace_back("OPERATION_CODE", str("0"));
  diagnostic.emplace_back("CURRENT_SCHEMA", str("/"));
  diagnostic.emplace_back("_status_parameters", PackStreamValue::map({}));
  diagnostic.emplace_back("_severity", str(severity_of(code)));
  diagnostic.emplace_back("_classification", str(classification_of(code)));
  if (major == 5 && minor == 6) {
    meta.emplace_back("diagnostic_record", PackStreamValue::map(std::move(diagnostic)));
    return meta;
  }
  const GqlStatus gql = gql_status_of(code);
  meta.emplace_back("neo4j_code", str(code));
  meta.emplace_back("gql_status", str(gql.status));
  std::string description(gql.description);
  description += ". ";
  description += message;
  meta.emplace_back("description", PackStreamValue::string(std::move(description)));
  meta.emplace_back("diagnostic_record", PackStreamValue::map(std::move(diagnostic)));
  return meta;
}

BoltResponse build_failure_message(std::uint8_t major, std::uint8_t minor, std::string_view code,
                                   std::string_view message) {
  return BoltResponse::failure(failure_metadata(major, minor, code, message));
}

}  // namespace lumivale::server::bolt
