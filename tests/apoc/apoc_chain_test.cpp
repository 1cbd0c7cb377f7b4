// The apoc.* dispatch chain: one list of names behind the routes, the output columns and the
// effects; routing by lower-cased name and by the tail's prefixes; the unknown-name and
// not-built answers through whole statements.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "apoc/chain/dispatch.h"
#include "apoc/procedures/procedures.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/procedure/apoc_names.h"
#include "cypher/procedure/output_columns.h"
#include "cypher/procedure/procedure_effects.h"
#include "cypher/procedure/registry.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;
using procedure::ApocDispatcher;
using procedure::ProcedureEffect;

namespace {

std::string error_of(core::GraphAccess& graph, const std::string& query) {
  try {
    session::execute_query(graph, query, {});
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

std::string family_name(std::uint8_t family) {
  return std::string(procedure::apoc_family_names()[family]);
}

TEST(ApocChain, NameListIsTheOutputColumnTableAndSplitsIntoFourDisjointSets) {
  std::array<int, 4> per_dispatcher{};
  std::set<std::string> lowered;
  for (const procedure::ApocNameRow& row : procedure::apoc_name_rows()) {
    ++per_dispatcher[static_cast<int>(row.dispatcher)];
    EXPECT_TRUE(lowered.insert(std::string(row.lower)).second) << row.name;
    EXPECT_EQ(procedure::find_apoc_name(row.lower), &row) << row.name;
    // Both spellings are known to the columns table and carry the row's effect.
    for (std::string_view spelling : {row.name, row.lower}) {
      EXPECT_TRUE(procedure::procedure_output_columns(spelling)) << spelling;
      EXPECT_EQ(procedure::procedure_effect(spelling), row.effect) << spelling;
      const std::optional<lumivale::apoc::ApocRoute> route = lumivale::apoc::apoc_route(spelling);
      ASSERT_TRUE(route) << spelling;
      EXPECT_EQ(route->dispatcher, row.dispatcher) << spelling;
      EXPECT_EQ(route->family, row.family) << spelling;
      EXPECT_FALSE(route->by_prefix) << spelling;
    }
  }
  EXPECT_EQ(per_dispatcher, (std::array<int, 4>{30, 49, 22, 100}));
  // Every apoc. name of the columns table is served by the chain.
  std::size_t apoc_columns = 0;
  for (std::string_view name : procedure::known_procedure_names()) {
    if (!name.starts_with("apoc.")) continue;
    ++apoc_columns;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lowered.contains(lower)) << name;
  }
  // Each name once as documented, once more when that spelling holds an upper-case letter.
  std::size_t spellings = 0;
  for (const procedure::ApocNameRow& row : procedure::apoc_name_rows()) {
    spellings += row.name == row.lower ? 1 : 2;
  }
  EXPECT_EQ(apoc_columns, spellings);
}

TEST(ApocChain, EffectsOfTheCypherRunningAndCreatingProcedures) {
  struct Case {
    const char* name;
    ProcedureEffect effect;
  };
  for (const Case& c : {
           Case{"apoc.when", ProcedureEffect::Read},
           Case{"apoc.do.when", ProcedureEffect::Write},
           Case{"apoc.case", ProcedureEffect::Read},
           Case{"apoc.do.case", ProcedureEffect::Write},
           Case{"apoc.cypher.run", ProcedureEffect::Read},
           Case{"apoc.cypher.doIt", ProcedureEffect::Write},
           Case{"apoc.cypher.doit", ProcedureEffect::Write},
           Case{"apoc.cypher.runWrite", ProcedureEffect::Write},
           Case{"apoc.cypher.runSchema", ProcedureEffect::Schema},
           Case{"apoc.cypher.runTimeboxed", ProcedureEffect::Read},
           Case{"apoc.cypher.runMany", ProcedureEffect::Schema},
           Case{"apoc.cypher.runManyReadOnly", ProcedureEffect::Read},
           Case{"apoc.periodic.commit", ProcedureEffect::Write},
           Case{"apoc.periodic.iterate", ProcedureEffect::Write},
           Case{"apoc.create.node", ProcedureEffect::Write},
           Case{"apoc.create.nodes", ProcedureEffect::Write},
           Case{"apoc.create.relationship", ProcedureEffect::Write},
           Case{"apoc.create.uuids", ProcedureEffect::Read},
           // Only the two listed spellings carry the effect.
           Case{"apoc.cypher.DOIT", ProcedureEffect::Read},
           Case{"apoc.nosuch.x", ProcedureEffect::Read},
       }) {
    EXPECT_EQ(procedure::procedure_effect(c.name), c.effect) << c.name;
  }
}

TEST(ApocChain, RoutesByLowerCasedNameThenByTheTailPrefixes) {
  struct Case {
    const char* name;
    std::optional<ApocDispatcher> dispatcher;
    const char* family = "";
    bool by_prefix = false;
  };
  for (const Case& c : {
           Case{"apoc.when", ApocDispatcher::First, "cypher_run"},
           Case{"apoc.CYPHER.runMany", ApocDispatcher::Second, "cypher_run"},
           Case{"apoc.case", ApocDispatcher::Second, "case"},
           Case{"APOC.CREATE.VNODE", ApocDispatcher::Third, "virtual"},
           Case{"apoc.load.XMLSIMPLE", ApocDispatcher::Tail, "xml_load"},
           Case{"apoc.import.xml", ApocDispatcher::Tail, "import_xml"},
           Case{"apoc.export.arrow", ApocDispatcher::Tail, "arrow", true},
           Case{"apoc.export.arrowish.x", ApocDispatcher::Tail, "arrow", true},
           Case{"apoc.export.json.all", ApocDispatcher::Tail, "export_import"},
           Case{"apoc.export.", ApocDispatcher::Tail, "export_import", true},
           Case{"apoc.Import.whatever", ApocDispatcher::Tail, "export_import", true},
           Case{"apoc.export", std::nullopt},
           Case{"apoc.load.xmlSimple ", std::nullopt},
           Case{"apoc.create.uuid", std::nullopt},
           Case{"apoc.text.phonetic", std::nullopt},
           Case{"", std::nullopt},
           // Non-ASCII bytes are left alone, so they never fold onto a served name.
           Case{"apoc.wh\xc3\x89n", std::nullopt},
       }) {
    const std::optional<lumivale::apoc::ApocRoute> route = lumivale::apoc::apoc_route(c.name);
    ASSERT_EQ(route.has_value(), c.dispatcher.has_value()) << c.name;
    if (!route) continue;
    EXPECT_EQ(route->dispatcher, *c.dispatcher) << c.name;
    EXPECT_EQ(family_name(route->family), c.family) << c.name;
    EXPECT_EQ(route->by_prefix, c.by_prefix) << c.name;
  }
}

class ApocChainStatements : public ::testing::Test {
 protected:
  void TearDown() override { procedure::clear_procedures(); }
  core::GraphStore graph_;
};

TEST_F(ApocChainStatements, UnknownAndNotBuiltNames) {
  // A family whose handler is not installed stands for one that has not landed.
  lumivale::apoc::set_family_handler("geocode", nullptr);
  procedure::ProcedureEntry entry;
  entry.text = "apoc.NoSuch.x() :: (out :: STRING?)";
  entry.outputs = {{"out", procedure::ProcedureType::String}};
  procedure::register_procedure("apoc.nosuch.x", entry);
  entry.text = "apoc.NoSuch.X() :: (out :: STRING?)";
  procedure::register_procedure("apoc.NoSuch.X", entry);
  struct Case {
    const char* query;
    const char* error;
  };
  for (const Case& c : {
           Case{"CALL apoc.nosuch.x()",
                "semantic error: Unknown procedure: apoc.nosuch.x (not among the supported apoc.* "
                "procedures)"},
           // The unknown-name text lower-cases the name.
           Case{"CALL apoc.NoSuch.X() YIELD out RETURN out",
                "semantic error: Unknown procedure: apoc.nosuch.x (not among the supported apoc.* "
                "procedures)"},
           // A served name whose family has not landed, with input rows or none; the name as
           // written.
           Case{"CALL apoc.spatial.geocodeOnce('x')",
                "semantic error: procedure not available yet: apoc.spatial.geocodeOnce"},
           Case{"UNWIND [] AS x CALL apoc.spatial.geocodeOnce('x') YIELD location RETURN location",
                "semantic error: procedure not available yet: apoc.spatial.geocodeOnce"},
           Case{"CALL apoc.spatial.geocodeonce('x')",
                "semantic error: procedure not available yet: apoc.spatial.geocodeonce"},
       }) {
    EXPECT_EQ(error_of(graph_, c.query), c.error) << c.query;
  }
  try {
    session::execute_query(graph_, "CALL apoc.spatial.geocodeOnce('x')", {});
    FAIL() << "no error";
  } catch (const CypherError& e) {
    EXPECT_TRUE(e.missing_capability());
  }
  lumivale::apoc::install_geocoding_procedures();
}

}  // namespace
