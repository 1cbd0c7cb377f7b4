// User commands write the catalogue into the default database's file before they answer; a
// catalogue the file cannot take is refused and the change undone, never reported as done.
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "platform/random.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/bcrypt.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/connection.h"
#include "server/bolt/interceptor.h"
#include "server/registry/database_registry.h"
#include "tests/server/bolt_test_server.h"
#include "tests/server/registry_test_util.h"

namespace lumivale::server::bolt {
namespace {

using testing::failure_code;
using testing::failure_message;

TEST(BoltUserPersist, AChangeTheFileCannotHoldIsUndoneAndFails) {
  registry::testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "main.lmvb";
  std::unique_ptr<core::Database> db = core::open_database_file(path, false);
  db->checkpoint();
  core::Database* file = db.get();
  auto registry = registry::DatabaseRegistry::with_file("main", std::move(db));
  auto catalogue = auth::SharedAuthCatalog::create();
  BoltConnection c(registry, "127.0.0.1:0", catalogue, nullptr);
  c.bolt_major = 5;
  c.bolt_minor = 8;
  c.state = ConnectionState::READY;
  c.auth_catalog_path = path.string();
  auto stored_users = [&] {
    std::vector<std::string> names;
    for (auto& [name, role] : auth::AuthCatalog::from_stored(file->user_catalog()).list_users()) {
      names.push_back(name);
    }
    return names;
  };

  std::optional<BoltResponse> ok =
      intercept_admin_statement(c, "CREATE USER Ann SET PASSWORD 'pw-ann' SET ROLE ADMIN");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->kind, BoltResponse::Kind::Success);
  EXPECT_EQ(stored_users(), std::vector<std::string>{"ann"}) << "written before the answer";
  c.clear_open_results();
  c.state = ConnectionState::READY;

  // More users than one catalogue page holds, in memory only; random names, so the stored
  // record cannot compress below the page.
  catalogue->write([&](auth::AuthCatalog& a) {
    while (a.to_bytes().size() < 40000) {
      std::string name;
      for (int k = 0; k < 6; ++k) name += std::to_string(platform::os_random_u64());
      a.add_hashed_user(name, auth::bcrypt_hash_password(name, 4), auth::Role::READER);
    }
  });
  const std::size_t before = catalogue->user_count();
  std::optional<BoltResponse> refused =
      intercept_admin_statement(c, "CREATE USER Zed SET PASSWORD 'pw-zed'");
  ASSERT_TRUE(refused);
  const PackStreamValue answer = refused->to_structure();
  EXPECT_EQ(failure_code(answer), "Neo.TransientError.General.DatabaseError");
  EXPECT_EQ(failure_message(answer).rfind("failed to persist auth catalog: ", 0), 0u)
      << failure_message(answer);
  EXPECT_EQ(failure_message(answer).find("pw-zed"), std::string::npos);
  EXPECT_EQ(c.state, ConnectionState::FAILED);
  EXPECT_EQ(catalogue->user_count(), before);
  EXPECT_FALSE(catalogue->current_role("zed")) << "the refused change is undone";
  EXPECT_EQ(stored_users(), std::vector<std::string>{"ann"}) << "the file keeps the last catalogue";
}

}  // namespace
}  // namespace lumivale::server::bolt
