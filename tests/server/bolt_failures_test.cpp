// Server errors: display texts, status mapping, GQL status and the FAILURE metadata by version.
#include <gtest/gtest.h>

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "server/bolt/server_error.h"

namespace lumivale::server::bolt {
namespace {

using Kind = ServerError::Kind;
using V = PackStreamValue;

std::vector<std::string> keys_of(const PackStreamMap& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  return keys;
}

std::string string_at(const PackStreamMap& map, std::string_view key) {
  const V* v = packstream::find_key(map, key);
  return v != nullptr && v->is(packstream::PackStreamKind::String) ? v->as_string() : "<none>";
}

TEST(bolt_failures, DisplayAndDebugTexts) {
  const struct {
    ServerError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {ServerError(Kind::Io, "broken pipe"), "I/O error: broken pipe", "Io(\"broken pipe\")"},
      {ServerError::pack_stream("unexpected end of data"),
       "PackStream error: unexpected end of data", "PackStream(\"unexpected end of data\")"},
      {ServerError::protocol("missing field"), "protocol error: missing field",
       "Protocol(\"missing field\")"},
      {ServerError::handshake("bad magic"), "handshake error: bad magic",
       "Handshake(\"bad magic\")"},
      {ServerError(Kind::SyntaxError, "m"), "syntax error: m", "SyntaxError(\"m\")"},
      {ServerError(Kind::TypeError, "m"), "type error: m", "TypeError(\"m\")"},
      {ServerError(Kind::SemanticError, "m"), "semantic error: m", "SemanticError(\"m\")"},
      {ServerError(Kind::Query, "m"), "query error: m", "Query(\"m\")"},
      {ServerError(Kind::Graph, "m"), "graph error: m", "Graph(\"m\")"},
      {ServerError::connection_closed(), "connection closed", "ConnectionClosed"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

TEST(bolt_failures, EngineErrorsBecomeServerErrors) {
  const struct {
    cypher::CypherError error;
    const char* display;
  } cases[] = {
      {cypher::CypherError::syntax("unexpected token", 7),
       "syntax error: at position 7: unexpected token"},
      {cypher::CypherError::type("long overflow"), "type error: long overflow"},
      {cypher::CypherError::semantic("variable `x` not defined"),
       "semantic error: variable `x` not defined"},
      {cypher::CypherError::runtime("division by zero"), "query error: division by zero"},
      {cypher::CypherError(core::GraphError(core::GraphError::NodeNotFound{5})), nullptr},
  };
  for (const auto& c : cases) {
    const ServerError e = query_error_to_server_error(c.error);
    if (c.display != nullptr) {
      EXPECT_STREQ(e.what(), c.display);
    } else {
      EXPECT_EQ(e.kind(), Kind::Graph);
      EXPECT_EQ(e.message(), c.error.graph_error()->what());
    }
  }
}

TEST(bolt_failures, StatusMappingTable) {
  const struct {
    Kind kind;
    const char* message;
    const char* code;
    const char* sent;  // null: the message itself
  } cases[] = {
      {Kind::Protocol, "x", "Neo.ClientError.Request.Invalid", nullptr},
      {Kind::SyntaxError, "at position 0: y", "Neo.ClientError.Statement.SyntaxError", nullptr},
      {Kind::TypeError, "long overflow", "Neo.ClientError.Statement.TypeError", nullptr},
      {Kind::SemanticError, "unknown parameter $x", "Neo.ClientError.Statement.ParameterMissing",
       nullptr},
      {Kind::SemanticError, "Parameter is odd", "Neo.ClientError.Statement.SemanticError", nullptr},
      {Kind::SemanticError, "label not found", "Neo.ClientError.Statement.EntityNotFound", nullptr},
      {Kind::SemanticError, "unknown function", "Neo.ClientError.Statement.EntityNotFound",
       nullptr},
      {Kind::SemanticError, "Unknown function", "Neo.ClientError.Statement.SemanticError", nullptr},
      {Kind::Query, "query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)",
       "Neo.TransientError.Transaction.TransactionTimedOut", nullptr},
      {Kind::Query, "statement exceeded server memory limit",
       "Neo.TransientError.General.MemoryPoolOutOfMemoryError", nullptr},
      {Kind::Query, "boom", "Neo.DatabaseError.Statement.ExecutionFailed", nullptr},
      // A procedure's settings or arguments refused: the client's call.
      {Kind::Query,
       "algorithm `lumivale.pageRank.stream` failed: invalid algorithm config: config key "
       "`maxIterations` has wrong type (expected integer, got FLOAT)",
       "Neo.ClientError.Procedure.ProcedureCallFailed", nullptr},
      {Kind::Query,
       "gds.pageRank.stream: invalid algorithm config: config key `maxIterations` has wrong type "
       "(expected integer, got FLOAT)",
       "Neo.ClientError.Procedure.ProcedureCallFailed", nullptr},
      {Kind::Query,
       "ML procedure `lumivale.ml.pipeline.nodeClassification.selectFeatures` failed: argument "
       "'nodeProperties' has wrong type: expected STRING or LIST<STRING>, got INTEGER",
       "Neo.ClientError.Procedure.ProcedureCallFailed", nullptr},
      {Kind::Query, "ML procedure `x` failed: missing required argument 'graphName'",
       "Neo.ClientError.Procedure.ProcedureCallFailed", nullptr},
      {Kind::Query, "ML procedure `x` failed: training failed: no rows",
       "Neo.DatabaseError.Statement.ExecutionFailed", nullptr},
      {Kind::Graph, "memory limit exceeded: 1.00 MiB",
       "Neo.TransientError.General.MemoryPoolOutOfMemoryError", nullptr},
      {Kind::Graph, "deadlock on constraint", "Neo.TransientError.Transaction.DeadlockDetected",
       nullptr},
      {Kind::Graph, "constraint violated", "Neo.ClientError.Schema.ConstraintValidationFailed",
       nullptr},
      {Kind::Graph, "Constraint violated", "Neo.DatabaseError.General.UnknownError", nullptr},
      {Kind::Graph, "node 3 still has edges attached",
       "Neo.ClientError.Schema.ConstraintValidationFailed", nullptr},
      // An unknown procedure, from the checks or from the CALL operator.
      {Kind::SyntaxError, "at position 0: ProcedureNotFound: nope.x",
       "Neo.ClientError.Procedure.ProcedureNotFound", nullptr},
      {Kind::SemanticError, "ProcedureNotFound: procedure db.index.vector.foo not found",
       "Neo.ClientError.Procedure.ProcedureNotFound", nullptr},
      {Kind::SyntaxError, "at position 7: unexpected ProcedureNotFound: x",
       "Neo.ClientError.Statement.SyntaxError", nullptr},
      {Kind::Io, "broken pipe", "Neo.DatabaseError.General.UnknownError", "I/O error: broken pipe"},
      {Kind::PackStream, "x", "Neo.DatabaseError.General.UnknownError", "PackStream error: x"},
      {Kind::Handshake, "x", "Neo.DatabaseError.General.UnknownError", "handshake error: x"},
      {Kind::ConnectionClosed, "", "Neo.DatabaseError.General.UnknownError", "connection closed"},
  };
  for (const auto& c : cases) {
    const StatusAnswer answer = neo_status_code(ServerError(c.kind, c.message));
    EXPECT_EQ(answer.code, c.code) << c.message;
    EXPECT_EQ(answer.message, c.sent != nullptr ? c.sent : c.message);
  }
}

TEST(bolt_failures, GqlStatusClassificationAndSeverityOfCodes) {
  const struct {
    const char* code;
    const char* gql;
    const char* classification;
    const char* severity;
  } cases[] = {
      {"Neo.ClientError.Request.Invalid", "50N42", "CLIENT_ERROR", "ERROR"},
      {"Neo.ClientError.Statement.SyntaxError", "42001", "CLIENT_ERROR", "ERROR"},
      {"Neo.ClientError.Statement.ParameterMissing", "42N51", "CLIENT_ERROR", "ERROR"},
      {"Neo.ClientError.Security.Forbidden", "42NFF", "CLIENT_ERROR", "ERROR"},
      {"Neo.ClientError.Security.Unauthorized", "42NFF", "CLIENT_ERROR", "ERROR"},
      {"Neo.TransientError.General.DatabaseError", "51T01", "TRANSIENT_ERROR", "WARNING"},
      {"Neo.TransientError.Transaction.TransactionTimedOut", "51T01", "TRANSIENT_ERROR", "WARNING"},
      {"Neo.DatabaseError.General.UnknownError", "50N42", "DATABASE_ERROR", "ERROR"},
      // The suffix tests need the whole suffix.
      {"atement.SyntaxError", "50N42", "DATABASE_ERROR", "ERROR"},
      {"Statement.ParameterMissin", "50N42", "DATABASE_ERROR", "ERROR"},
      {"", "50N42", "DATABASE_ERROR", "ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gql_status_of(c.code).status, c.gql) << c.code;
    EXPECT_EQ(classification_of(c.code), c.classification) << c.code;
    EXPECT_EQ(severity_of(c.code), c.severity) << c.code;
  }
  EXPECT_EQ(gql_status_of("Neo.ClientError.Statement.SyntaxError").description,
            "error: syntax error or access rule violation - invalid syntax");
}

TEST(bolt_failures, FailureKeysFollowTheProtocolVersion) {
  const std::vector<std::string> two{"code", "message"};
  const std::vector<std::string> three{"code", "message", "diagnostic_record"};
  const std::vector<std::string> six{"code",       "message",     "neo4j_code",
                                     "gql_status", "description", "diagnostic_record"};
  const struct {
    std::uint8_t major, minor;
    const std::vector<std::string>* keys;
  } cases[] = {{4, 4, &two},   {5, 0, &two}, {5, 4, &two}, {5, 5, &two},
               {5, 6, &three}, {5, 7, &six}, {5, 8, &six}, {6, 0, &six}};
  for (const auto& c : cases) {
    const BoltResponse r =
        build_failure_message(c.major, c.minor, "Neo.ClientError.Statement.SyntaxError", "m");
    EXPECT_EQ(r.kind, BoltResponse::Kind::Failure);
    EXPECT_EQ(keys_of(r.metadata), *c.keys) << int(c.major) << "." << int(c.minor);
  }
}

TEST(bolt_failures, SyntaxErrorFailureOnFiveEight) {
  const ServerError error =
      query_error_to_server_error(cypher::CypherError::syntax("unexpected end of input", 6));
  const StatusAnswer answer = neo_status_code(error);
  const PackStreamMap meta = failure_metadata(5, 8, answer.code, answer.message);
  EXPECT_EQ(string_at(meta, "code"), "Neo.ClientError.Statement.SyntaxError");
  EXPECT_EQ(string_at(meta, "message"), "at position 6: unexpected end of input");
  EXPECT_EQ(string_at(meta, "neo4j_code"), "Neo.ClientError.Statement.SyntaxError");
  EXPECT_EQ(string_at(meta, "gql_status"), "42001");
  EXPECT_EQ(string_at(meta, "description"),
            "error: syntax error or access rule violation - invalid syntax. at position 6: "
            "unexpected end of input");
  const V* record = packstream::find_key(meta, "diagnostic_record");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(
      packstream::debug_text(*record),
      "Map([(\"OPERATION\", String(\"\")), (\"OPERATION_CODE\", String(\"0\")), "
      "(\"CURRENT_SCHEMA\", String(\"/\")), (\"_status_parameters\", Map([])), "
      "(\"_severity\", String(\"ERROR\")), (\"_classification\", String(\"CLIENT_ERROR\"))])");
  const PackStreamMap transient =
      failure_metadata(6, 0, "Neo.TransientError.General.DatabaseError", "x");
  EXPECT_NE(packstream::debug_text(*packstream::find_key(transient, "diagnostic_record"))
                .find("(\"_severity\", String(\"WARNING\")), (\"_classification\", "
                      "String(\"TRANSIENT_ERROR\"))"),
            std::string::npos);
  EXPECT_EQ(string_at(failure_metadata(5, 7, "Neo.DatabaseError.General.UnknownError", "z"),
                      "description"),
            "error: general processing exception - unexpected error. z");
}

}  // namespace
}  // namespace lumivale::server::bolt
