// The one user-change path: the rules that keep authentication in force, the catalogue written to
// the default database's file before a change returns, and a failed write putting back exactly
// the catalogue it replaced.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/bcrypt.h"
#include "server/auth/catalog_changes.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/log.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "tests/server/registry_test_util.h"

namespace lumivale::server::auth {
namespace {

using registry::DatabaseRegistry;
using registry::testing::TempDir;

// A catalogue of the given (name, role) users, hashed cheaply: the password of each is its name.
AuthCatalog catalogue_of(const std::vector<std::pair<std::string, Role>>& users) {
  AuthCatalog a;
  for (const auto& [name, role] : users)
    a.add_hashed_user(name, bcrypt_hash_password(name, 4), role);
  return a;
}

// Every record, in name order: what a change must leave exactly as it was when refused or undone.
std::vector<UserRecord> records(const AuthCatalog& a) {
  std::vector<UserRecord> out;
  for (const auto& [name, role] : a.list_users()) out.push_back(*a.find(name));
  return out;
}
std::vector<UserRecord> records(const SharedAuthCatalog& s) {
  return s.read([](const AuthCatalog& a) { return records(a); });
}

// A default database with a file in a scratch directory, and the catalogue that changes go to.
struct FileFixture {
  TempDir dir;
  std::filesystem::path path = dir.path() / "main.lmvb";
  core::Database* file = nullptr;
  CatalogTarget target;

  // With `written` false the file is not written before the first change, which then writes it
  // whole.
  explicit FileFixture(AuthCatalog seed, bool written = true) {
    std::unique_ptr<core::Database> db = core::open_database_file(path, false);
    if (written) db->checkpoint();
    file = db.get();
    target.registry = DatabaseRegistry::with_file("main", std::move(db));
    target.catalog = SharedAuthCatalog::create(std::move(seed));
    if (written) file->write_user_catalogue(target.catalog->to_bytes());
  }
  std::vector<UserRecord> stored() const {
    return records(AuthCatalog::from_stored(file->user_catalog()));
  }
  // What a restart reads: the registry closes the file, which is opened anew.
  std::vector<UserRecord> reopened() {
    target.registry.reset();
    file = nullptr;
    return records(AuthCatalog::from_stored(core::Database::open(path)->user_catalog()));
  }
};

// Clears the write-failure hook however a test ends.
struct WriteFailure {
  explicit WriteFailure(std::string reason) {
    fail_catalogue_writes_for_testing(std::move(reason));
  }
  ~WriteFailure() { fail_catalogue_writes_for_testing(std::nullopt); }
};

using Change = std::function<void(const CatalogTarget&)>;

Change add(std::string name, std::string password, Role role = Role::READER) {
  return [=](const CatalogTarget& t) { add_user(t, name, password, role); };
}
Change update(std::string name, std::optional<std::string> password, std::optional<Role> role) {
  return [=](const CatalogTarget& t) {
    update_user(t, name, password ? std::optional<std::string_view>(*password) : std::nullopt,
                role);
  };
}
Change remove(std::string name) {
  return [=](const CatalogTarget& t) { remove_user(t, name); };
}

TEST(catalog_changes, RefusedChangesLeaveCatalogueAndFileAsTheyWere) {
  using U = std::vector<std::pair<std::string, Role>>;
  const U admin_and_bob = {{"admin", Role::ADMIN}, {"bob", Role::READER}};
  struct Case {
    const char* what;
    U users;
    Change change;
    ChangeRefusal kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty name", admin_and_bob, add("", "pw"), ChangeRefusal::EmptyName,
       "username must not be empty"},
      {"empty password on add", admin_and_bob, add("carol", ""), ChangeRefusal::EmptyPassword,
       "password must not be empty"},
      {"empty password on update", admin_and_bob, update("bob", "", std::nullopt),
       ChangeRefusal::EmptyPassword, "password must not be empty"},
      {"name taken", admin_and_bob, add("bob", "pw"), ChangeRefusal::UserExists,
       "user 'bob' already exists"},
      {"NUL in password", admin_and_bob, add("carol", std::string("p\0w", 3)),
       ChangeRefusal::Bcrypt, "bcrypt error: password contains a NUL byte"},
      {"update of nobody", admin_and_bob, update("carol", std::nullopt, Role::ADMIN),
       ChangeRefusal::NoSuchUser, "user 'carol' does not exist"},
      {"remove of nobody", admin_and_bob, remove("carol"), ChangeRefusal::NoSuchUser,
       "user 'carol' does not exist"},
      {"last admin demoted", admin_and_bob, update("admin", std::nullopt, Role::EDITOR),
       ChangeRefusal::LastAdmin, "cannot remove the last admin user 'admin'"},
      {"last admin demoted with a new password", admin_and_bob,
       update("admin", "new-pw", Role::READER), ChangeRefusal::LastAdmin,
       "cannot remove the last admin user 'admin'"},
      {"last admin removed", admin_and_bob, remove("admin"), ChangeRefusal::LastAdmin,
       "cannot remove the last admin user 'admin'"},
      {"the only user, an admin, removed", U{{"admin", Role::ADMIN}}, remove("admin"),
       ChangeRefusal::LastAdmin, "cannot remove the last admin user 'admin'"},
      {"the only user removed", U{{"bob", Role::READER}}, remove("bob"), ChangeRefusal::LastUser,
       "cannot delete the last user: authentication would be switched off"},
      // The first user switches authentication on: nobody could administer after a READER.
      {"first user a reader", U{}, add("bob", "pw", Role::READER), ChangeRefusal::FirstNotAdmin,
       "the first user must be an administrator"},
      {"first user an editor", U{}, add("bob", "pw", Role::EDITOR), ChangeRefusal::FirstNotAdmin,
       "the first user must be an administrator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileFixture f(catalogue_of(c.users));
    const std::vector<UserRecord> before = records(*f.target.catalog);
    try {
      c.change(f.target);
      ADD_FAILURE() << "accepted";
    } catch (const CatalogChangeError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(records(*f.target.catalog), before);
    EXPECT_EQ(f.stored(), before);
  }
}

TEST(catalog_changes, ChangesThatKeepAnAdminOrAUserAreStoredBeforeTheyReturn) {
  using U = std::vector<std::pair<std::string, Role>>;
  struct Case {
    const char* what;
    U users;
    Change change;
    U after;
  };
  const std::vector<Case> cases = {
      {"one of two admins demoted",
       {{"a1", Role::ADMIN}, {"a2", Role::ADMIN}},
       update("a1", std::nullopt, Role::READER),
       {{"a1", Role::READER}, {"a2", Role::ADMIN}}},
      {"one of two admins removed",
       {{"a1", Role::ADMIN}, {"a2", Role::ADMIN}},
       remove("a2"),
       {{"a1", Role::ADMIN}}},
      {"the last admin keeps the role",
       {{"admin", Role::ADMIN}},
       update("admin", std::nullopt, Role::ADMIN),
       {{"admin", Role::ADMIN}}},
      {"a catalogue without admins loses a reader",
       {{"bob", Role::READER}, {"eve", Role::EDITOR}},
       remove("bob"),
       {{"eve", Role::EDITOR}}},
      {"a reader promoted",
       {{"bob", Role::READER}},
       update("bob", std::nullopt, Role::ADMIN),
       {{"bob", Role::ADMIN}}},
      {"a user added",
       {{"admin", Role::ADMIN}},
       add("carol", "pw-c", Role::EDITOR),
       {{"admin", Role::ADMIN}, {"carol", Role::EDITOR}}},
      {"the first user an admin", {}, add("root", "pw-r", Role::ADMIN), {{"root", Role::ADMIN}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileFixture f(catalogue_of(c.users));
    c.change(f.target);
    EXPECT_EQ(f.target.catalog->list_users(), c.after);
    EXPECT_EQ(f.stored(), records(*f.target.catalog));
  }

  // A new password is stored as a hash that logs in, and the old one no longer does.
  FileFixture f(catalogue_of({{"admin", Role::ADMIN}}));
  update("admin", "fresh-pw", std::nullopt)(f.target);
  EXPECT_TRUE(f.target.catalog->verify_password("admin", "fresh-pw"));
  EXPECT_FALSE(f.target.catalog->verify_password("admin", "admin"));
  EXPECT_EQ(f.reopened(), records(*f.target.catalog));
}

TEST(catalog_changes, AFailedWritePutsThePreviousCatalogueBack) {
  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  sink->set_pattern("%l %v");
  install_log_outputs({sink}, LogFilter::parse("info", nullptr));
  // The sink writes into this test's stream: later tests must not log into it once it is gone.
  struct Uninstall {
    ~Uninstall() { install_log_outputs({}, LogFilter::parse("off", nullptr)); }
  } uninstall;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"add", add("carol", "pw-carol", Role::ADMIN)},
      {"password and role", update("bob", "pw-new", Role::EDITOR)},
      {"role", update("admin", std::nullopt, Role::READER)},  // another admin remains
      {"remove", remove("bob")},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    FileFixture f(
        catalogue_of({{"admin", Role::ADMIN}, {"root", Role::ADMIN}, {"bob", Role::READER}}));
    const std::vector<UserRecord> before = records(*f.target.catalog);
    {
      WriteFailure failing("No space left on device (os error 28)");
      try {
        change(f.target);
        ADD_FAILURE() << "reported as done";
      } catch (const CatalogChangeError& e) {
        EXPECT_EQ(e.kind(), ChangeRefusal::NotPersisted);
        EXPECT_EQ(std::string(e.what()),
                  "failed to persist auth catalog: No space left on device (os error 28)");
        EXPECT_EQ(std::string(e.what()).find("pw-"), std::string::npos);
      }
    }
    EXPECT_NE(log.str().find("error failed to persist auth catalog: No space left on device"),
              std::string::npos)
        << log.str();
    EXPECT_EQ(log.str().find("pw-"), std::string::npos) << "no password in the log";
    EXPECT_EQ(records(*f.target.catalog), before) << "the hash and the role come back too";
    EXPECT_EQ(f.reopened(), before);
  }
}

// Another client's write transaction on the default database holds its writer lock. A file
// already written takes the change beside it (only the catalogue page and the header are
// written); a file never written yet is written whole from the graph, which waits for the
// transaction, no longer than the change's bound.
TEST(catalog_changes, AnOpenWriteTransactionHoldsAChangeUpOnlyWhileTheFileIsUnwritten) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "file written" : "file never written");
    FileFixture f(catalogue_of({{"admin", Role::ADMIN}}), written);
    f.target.write_wait = std::chrono::milliseconds(50);
    const std::vector<UserRecord> before = records(*f.target.catalog);
    {
      core::WriteTx held = f.target.registry->default_database()->graph().begin_write();
      held.create_node({}, {});
      try {
        add("late", "pw-late")(f.target);
        EXPECT_TRUE(written) << "waited past its bound";
      } catch (const CatalogChangeError& e) {
        EXPECT_FALSE(written) << e.what();
        EXPECT_EQ(e.kind(), ChangeRefusal::NotPersisted) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("failed to persist auth catalog: ", 0), 0u);
        EXPECT_EQ(records(*f.target.catalog), before);
      }
      if (written) EXPECT_EQ(f.stored(), records(*f.target.catalog));
      // The transaction goes on unharmed, and a checkpoint after it keeps the catalogue.
      held.commit();
      f.file->checkpoint();
    }
    add("later", "pw-later")(f.target);
    const std::vector<UserRecord> now = records(*f.target.catalog);
    EXPECT_EQ(now.size(), written ? 3u : 2u);
    EXPECT_EQ(f.reopened(), now);
  }
}

TEST(catalog_changes, WithoutAFileTheChangeStands) {
  CatalogTarget t;
  t.registry =
      DatabaseRegistry::in_memory("main", std::make_shared<core::SharedGraph>(core::GraphStore()));
  t.catalog = SharedAuthCatalog::create(catalogue_of({{"admin", Role::ADMIN}}));
  WriteFailure failing("never reached");
  add("carol", "pw-carol")(t);
  remove("carol")(t);
  EXPECT_EQ(t.catalog->list_users(),
            (std::vector<std::pair<std::string, Role>>{{"admin", Role::ADMIN}}));
}

TEST(catalog_changes, ConcurrentChangesLeaveTheFileHoldingTheLastCatalogue) {
  FileFixture f(catalogue_of({{"admin", Role::ADMIN}}));
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&f, i] {
      const std::string name = "user" + std::to_string(i);
      add(name, "pw-" + name)(f.target);
      for (int round = 0; round < 12; ++round) {
        update(name, std::nullopt, round % 2 ? Role::EDITOR : Role::ADMIN)(f.target);
      }
      if (i % 2) remove(name)(f.target);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(f.target.catalog->user_count(), 1u + kThreads / 2);
  EXPECT_EQ(f.stored(), records(*f.target.catalog));
  EXPECT_EQ(f.reopened(), records(*f.target.catalog));
}

}  // namespace
}  // namespace lumivale::server::auth
