// The GQL catalog statements the query route carries out itself, against a registry with a data
// directory: which texts are catalog statements at all, what each does to the registry and its
// files, and the refusals (names that are no file name, the drop switch, the operation permit, the
// request's own database, IF [NOT] EXISTS).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "registry_test_util.h"
#include "server/http/db_operation_guard.h"
#include "server/http/routes/query.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

const char* outcome_name(CatalogOutcome o) {
  switch (o) {
    case CatalogOutcome::NotCatalog:
      return "NotCatalog";
    case CatalogOutcome::Handled:
      return "Handled";
    case CatalogOutcome::DropDisabled:
      return "DropDisabled";
    case CatalogOutcome::Busy:
      return "Busy";
    case CatalogOutcome::Failed:
      break;
  }
  return "Failed";
}

class GqlCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = registry::open_databases(dir_.path(), "main", std::nullopt).registry;
  }
  bool has_file(const std::string& name) const {
    return std::filesystem::exists(dir_.path() / (name + ".lmvb"));
  }
  bool open(const std::string& name) const {
    for (const auto& entry : registry_->list_databases()) {
      if (entry.name == name) return true;
    }
    return false;
  }
  CatalogResult run(const std::string& text, bool allow_drop = true,
                    const std::string& current = "main") {
    return run_gql_catalog_statement(*registry_, text, current, allow_drop, guard_);
  }

  registry::testing::TempDir dir_;
  std::shared_ptr<registry::DatabaseRegistry> registry_;
  DbOperationGuard guard_;
};

// Steps run in order on one registry: each row sees what the rows before it left.
TEST_F(GqlCatalog, StatementsInOrderChangeRegistryAndFiles) {
  struct Step {
    const char* text;
    CatalogOutcome outcome;
    const char* message;
    bool allow_drop = true;
    const char* current = "main";
  };
  using O = CatalogOutcome;
  const Step steps[] = {
      // Not catalog statements: they go to the runner, which reports their errors itself.
      {"MATCH (n) RETURN n", O::NotCatalog, ""},
      {"RETURN 1 +", O::NotCatalog, ""},
      {"CREATE GRAPH g1; CREATE GRAPH g3", O::NotCatalog, ""},
      {"CREATE GRAPH /cat/g1", O::NotCatalog, ""},
      {"CREATE GRAPH g1 LIKE h", O::NotCatalog, ""},
      {"DROP GRAPH /cat/g1", O::NotCatalog, ""},
      {"CREATE GRAPH TYPE t ANY", O::NotCatalog, ""},
      // Creation, with ANY as no type, and the name rule.
      {"CREATE GRAPH g1", O::Handled, ""},
      {"CREATE GRAPH g1", O::Failed, "database 'g1' already exists"},
      {"CREATE GRAPH IF NOT EXISTS g1", O::Handled, ""},
      {"CREATE GRAPH g4 ANY", O::Handled, ""},
      {"CREATE GRAPH `..`", O::Failed,
       "invalid database name '..': must contain only alphanumeric characters and underscores"},
      {"CREATE GRAPH `x:y`", O::Failed,
       "invalid database name 'x:y': must contain only alphanumeric characters and underscores"},
      {"CREATE GRAPH `.hidden`", O::Failed,
       "invalid database name '.hidden': must contain only alphanumeric characters and "
       "underscores"},
      {"CREATE GRAPH `bad name!`", O::Failed,
       "invalid database name 'bad name!': must contain only alphanumeric characters and "
       "underscores"},
      // USE changes nothing.
      {"USE g1", O::Handled, ""},
      // Dropping: the switch, the request's own database, a missing one.
      {"DROP GRAPH g1", O::DropDisabled, "", false},
      {"DROP GRAPH g1", O::Failed, "cannot drop the currently active database 'g1'", true, "g1"},
      {"DROP GRAPH main", O::Failed, "cannot drop the currently active database 'main'"},
      {"DROP GRAPH g1", O::Handled, ""},
      {"DROP GRAPH g1", O::Failed, "database 'g1' does not exist"},
      {"DROP GRAPH IF EXISTS g1", O::Handled, ""},
      {"DROP GRAPH IF EXISTS g4", O::Handled, ""},
      // With only the default database left, IF EXISTS of a missing one is still nothing to do.
      {"DROP GRAPH IF EXISTS g4", O::Handled, ""},
      {"DROP GRAPH g4", O::Failed, "cannot drop the last remaining database"},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    const CatalogResult r = run(s.text, s.allow_drop, s.current);
    EXPECT_STREQ(outcome_name(r.outcome), outcome_name(s.outcome)) << "step " << i << ": " << s.text;
    EXPECT_EQ(r.message, s.message) << "step " << i << ": " << s.text;
  }
  EXPECT_FALSE(has_file("g1"));
  EXPECT_FALSE(open("g1"));
  EXPECT_FALSE(has_file("g3"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "...lmvb"));
  EXPECT_FALSE(has_file(".hidden"));
  EXPECT_FALSE(has_file("bad name!"));
  EXPECT_TRUE(open("main"));
}

TEST_F(GqlCatalog, CreateWritesTheFileAndDropRemovesIt) {
  ASSERT_EQ(run("CREATE GRAPH sales").outcome, CatalogOutcome::Handled);
  EXPECT_TRUE(has_file("sales"));
  EXPECT_TRUE(open("sales"));
  ASSERT_EQ(run("DROP GRAPH sales").outcome, CatalogOutcome::Handled);
  EXPECT_FALSE(has_file("sales"));
  EXPECT_FALSE(open("sales"));
}

TEST_F(GqlCatalog, DropWaitsForNoOtherOperationAndReleasesThePermit) {
  ASSERT_EQ(run("CREATE GRAPH busy").outcome, CatalogOutcome::Handled);
  {
    std::optional<DbOperationPermit> held = guard_.try_acquire();
    ASSERT_TRUE(held);
    const CatalogResult r = run("DROP GRAPH busy");
    EXPECT_EQ(r.outcome, CatalogOutcome::Busy);
    EXPECT_EQ(r.message, kDbOperationBusy);
    EXPECT_TRUE(open("busy"));
    EXPECT_TRUE(has_file("busy"));
    // The switch is looked at before the permit.
    EXPECT_EQ(run("DROP GRAPH busy", false).outcome, CatalogOutcome::DropDisabled);
    // Creation takes no permit.
    EXPECT_EQ(run("CREATE GRAPH other").outcome, CatalogOutcome::Handled);
  }
  EXPECT_EQ(run("DROP GRAPH busy").outcome, CatalogOutcome::Handled);
  // A failed drop gave its permit back too.
  EXPECT_EQ(run("DROP GRAPH busy").outcome, CatalogOutcome::Failed);
  EXPECT_TRUE(guard_.try_acquire());
}

}  // namespace
}  // namespace lumivale::server::http
