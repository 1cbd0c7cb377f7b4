// What a statement is, decided once for every front end: statement texts and callers to the kind
// of outcome admin::answer_statement gives, in its order of checks (the gate, the schema
// listings, the forms, the shortcuts, then the engine).
#include "server/admin_statements/server_statement.h"

#include <gtest/gtest.h>

#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/auth/privilege.h"
#include "tests/server/admin_forms_table.h"

namespace lumivale::server::admin::testing {
namespace {

constexpr std::uint8_t N = auth::Role::kNoRole;

// One name per outcome; forms by their Form, refusals by their Refusal.
std::string kind_of(const StatementAnswer& answer) {
  if (std::holds_alternative<EngineStatement>(answer)) return "engine";
  if (std::holds_alternative<PrivilegeRefusal>(answer)) return "privilege";
  if (const auto* s = std::get_if<SchemaInfo>(&answer)) {
    return *s == SchemaInfo::Indexes ? "index info" : "constraint info";
  }
  if (const auto* r = std::get_if<AdminRefusal>(&answer)) {
    return "refused " + std::to_string(static_cast<int>(r->form)) + "/" +
           std::to_string(static_cast<int>(r->kind));
  }
  if (const auto* f = std::get_if<ShortcutFailure>(&answer)) {
    return std::holds_alternative<core::GraphError>(f->error) ? "shortcut store error"
                                                              : "shortcut engine error";
  }
  const auto& result = std::get<cypher::session::QueryResult>(answer);
  return "result " + render_result(result.columns, result.records);
}

std::string refused(Form form, Refusal kind) {
  return "refused " + std::to_string(static_cast<int>(form)) + "/" +
         std::to_string(static_cast<int>(kind));
}

AdminContext context_of(const AdminFormsFixture& f, std::uint8_t role) {
  AdminContext ctx;
  ctx.registry = f.registry;
  ctx.catalogue = f.catalogue;
  ctx.user = user_of(role);
  ctx.database = "lumivale";
  ctx.log_target = "lumivale_server::test";
  ctx.origin = "test";
  return ctx;
}

struct Case {
  const char* statement;
  std::uint8_t role;
  std::string kind;
  // Whether the server runs it itself wherever it is sent (names_server_command).
  bool server_command;
};

TEST(server_statement, TextsAndCallersToOutcomes) {
  AdminFormsFixture f;
  core::SharedGraph& graph = f.registry->default_database()->graph();
  const std::string done = "result =";
  const std::string databases =
      "result name,currentStatus,default,current,readOnly,aliases="
      "lumivale|online|true|true|false|[]";
  // In order, on one fixture: later cases see what earlier ones changed.
  const Case cases[] = {
      // Every administration form, for an ADMIN.
      {"SHOW USERS", A, "result user,role=admin|ADMIN;bob|EDITOR;s bob|READER", true},
      {"CREATE USER kim SET PASSWORD 'Kim-1' SET ROLE EDITOR", A, done, true},
      {"ALTER USER kim SET ROLE READER", A, done, true},
      {"DROP USER kim", A, done, true},
      {"DROP USER kim", A, refused(Form::DropUser, Refusal::NotFound), true},
      {"SHOW DATABASES", A, databases, true},
      {"CREATE DATABASE second", A, done, true},
      {"DROP DATABASE second", A, refused(Form::DropDatabase, Refusal::DropDisabled), true},
      {"LOAD DATABASE x FROM 'absent.lmvb'", A, refused(Form::LoadDatabase, Refusal::Usage), true},
      {"CREATE ALIAS al FOR DATABASE second", A, done, true},
      {"ALTER ALIAS al SET DATABASE lumivale", A, done, true},
      {"SHOW ALIASES;", A, "result alias,database=al|lumivale", true},
      {"DROP ALIAS al", A, done, true},
      // The gate comes first: a READER or an EDITOR is refused what a form would refuse or do,
      // whoever they are; SHOW DATABASES is open to all, and a caller without a role passes.
      {"DROP USER rita", R, "privilege", true},
      {"CREATE USER x", E, "privilege", true},
      {"show users", R, "privilege", true},
      {"SHOW USERS x", E, "privilege", true},
      {"SHOW ALIASES", R, "privilege", true},
      {"CREATE ALIAS", E, "privilege", true},
      {"SHOW DATABASES", R, databases + ";second|online|false|false|false|[]", true},
      {"CREATE ALIAS x", N, refused(Form::CreateAlias, Refusal::Usage), true},
      // The schema listings: exactly the words, in any case, trimmed, one ";" at most; open to
      // every role, and never an administration form.
      {"SHOW INDEX INFO", R, "index info", false},
      {"show index info;", E, "index info", false},
      {" \n Show Index Info\t", A, "index info", false},
      {"SHOW CONSTRAINT INFO", R, "constraint info", false},
      {"show constraint info;", A, "constraint info", false},
      {"SHOW  INDEX INFO", A, "engine", false},
      {"SHOW INDEX INFO ;", A, "engine", false},
      {"SHOW INDEX INFO;;", A, "engine", false},
      {"SHOW INDEXES", A, "engine", false},
      // The shortcuts, open to every role, in their short forms only.
      {"CALL db.ping()", R, "result =", true},
      {"call db.labels", E, "result label=L", true},
      {"CALL db.labels() YIELD label", A, "engine", false},
      {" CALL db.ping()", A, "engine", false},  // the text is read as the front end hands it
      // Statements that only begin like one of the server's own, or hold one as a value.
      {"MATCH (n) RETURN 'SHOW USERS'", R, "engine", false},
      {"RETURN 'CREATE USER x SET PASSWORD ''p'''", A, "engine", false},
      {"SHOW USERS x", A, "engine", true},
      {"SHOW TRANSACTIONS", R, "engine", false},
      {"CREATE (n:User)", R, "engine", false},
      {"CALL db.labels();", A, "engine", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.statement);
    const ServerStatement statement(k.statement);
    EXPECT_EQ(statement.names_server_command(), k.server_command);
    EXPECT_EQ(kind_of(answer_statement(statement, k.role, context_of(f, k.role), graph)), k.kind);
  }
  EXPECT_FALSE(f.catalogue->current_role("kim")) << "created, then dropped";
  EXPECT_FALSE(f.catalogue->current_role("x")) << "refused statements change nothing";
  EXPECT_FALSE(f.registry->get("x"));
}

// On a server without a user catalogue every user statement is refused, a SHOW USERS that would
// otherwise be the engine's among them; the other forms and the rest keep their outcome.
TEST(server_statement, WithoutACatalogue) {
  AdminFormsFixture f;
  core::SharedGraph& graph = f.registry->default_database()->graph();
  AdminContext ctx = context_of(f, A);
  ctx.catalogue = nullptr;
  const std::pair<const char*, std::string> cases[] = {
      {"SHOW USERS", refused(Form::ShowUsers, Refusal::NoCatalogue)},
      {"SHOW USERS x", refused(Form::ShowUsers, Refusal::NoCatalogue)},
      {"DROP USER bob", refused(Form::DropUser, Refusal::NoCatalogue)},
      {"SHOW ALIASES", "result alias,database="},
      {"SHOW INDEX INFO", "index info"},
      {"MATCH (n) RETURN n", "engine"},
  };
  for (const auto& [text, kind] : cases) {
    EXPECT_EQ(kind_of(answer_statement(ServerStatement(text), N, ctx, graph)), kind) << text;
  }
}

// A shortcut that cannot read hands the store's error back; one that reads nothing still answers.
TEST(server_statement, ShortcutWithoutAReaderSlot) {
  AdminFormsFixture f;
  core::SharedGraph& graph = f.registry->default_database()->graph();
  const std::vector<core::ReadTx> readers = take_every_reader(graph);
  const AdminContext ctx = context_of(f, R);
  EXPECT_EQ(kind_of(answer_statement(ServerStatement("CALL db.labels()"), R, ctx, graph)),
            "shortcut store error");
  EXPECT_EQ(kind_of(answer_statement(ServerStatement("CALL db.ping()"), R, ctx, graph)),
            "result =");
  // The gate and the forms need no reader slot.
  EXPECT_EQ(kind_of(answer_statement(ServerStatement("SHOW ALIASES"), R, ctx, graph)), "privilege");
}

}  // namespace
}  // namespace lumivale::server::admin::testing
