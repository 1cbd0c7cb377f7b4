// The user routes called in process through the router: the order of their checks, the answers
// of every refusal, names lower-cased with the full Unicode rules, and a catalogue that cannot be
// stored failing the request with the change undone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/storage/database.h"
#include "http_test_util.h"
#include "registry_test_util.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/bcrypt.h"
#include "server/auth/catalog_changes.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using auth::AuthCatalog;
using auth::Role;

// A server whose default database has a file, with the given users (password = name).
class UsersServer {
 public:
  explicit UsersServer(const std::vector<std::pair<std::string, Role>>& users) {
    std::unique_ptr<core::Database> db = core::open_database_file(dir_.path() / "main.lmvb", false);
    db->checkpoint();
    file_ = db.get();
    AuthCatalog seed;
    for (const auto& [name, role] : users) {
      seed.add_hashed_user(name, auth::bcrypt_hash_password(name, 4), role);
    }
    HttpState state = testing::test_state();
    state.registry = registry::DatabaseRegistry::with_file("main", std::move(db));
    state.auth_catalog = auth::SharedAuthCatalog::create(std::move(seed));
    catalog_ = state.auth_catalog;
    file_->write_user_catalogue(catalog_->to_bytes());
    router_ = build_router(std::move(state));
  }

  // (status, body) of one request; a body makes it a JSON request.
  std::pair<int, std::string> call(std::string method, std::string target,
                                   std::optional<std::string> body = std::nullopt) {
    HeaderList headers = {{"x-api-key", testing::kTestKey}};
    if (body) headers.emplace_back("content-type", "application/json");
    HttpResponse r =
        testing::send(*router_, testing::request(std::move(method), std::move(target),
                                                 std::move(headers), body.value_or("")));
    return {r.status, r.body};
  }
  std::string listing() { return call("GET", "/api/users").second; }
  // The users the file holds, as the listing writes them.
  std::vector<std::pair<std::string, Role>> stored() const {
    return AuthCatalog::from_stored(file_->user_catalog()).list_users();
  }
  const auth::SharedAuthCatalog& catalog() const { return *catalog_; }

 private:
  registry::testing::TempDir dir_;
  core::Database* file_ = nullptr;
  std::shared_ptr<auth::SharedAuthCatalog> catalog_;
  std::shared_ptr<const Router> router_;
};

constexpr char kOk[] = R"({"ok":true})";

std::string error(const std::string& message) { return R"({"error":")" + message + R"("})"; }

TEST(http_user_routes, RefusedRequestsAnswerTheirErrorAndChangeNothing) {
  UsersServer server({{"admin", Role::ADMIN}, {"bob", Role::READER}});
  const std::string before = server.listing();
  ASSERT_EQ(before, R"([{"role":"admin","username":"admin"},{"role":"reader","username":"bob"}])");
  const std::string bob_hash =
      server.catalog().read([](const AuthCatalog& a) { return a.find("bob")->password_hash; });
  struct Case {
    const char* method;
    const char* target;
    std::optional<std::string> body;
    int status;
    std::string answer;
  };
  const std::string last_admin = error("cannot remove the last admin user 'admin'");
  const std::vector<Case> cases = {
      {"POST", "/api/users", std::nullopt, 415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/users", R"([{"username":"x","password":"p"}])", 400,
       error("missing 'username'")},
      {"POST", "/api/users", R"({"username":5,"password":"p"})", 400, error("missing 'username'")},
      {"POST", "/api/users", R"({"username":"x","password":null})", 400,
       error("missing 'password'")},
      // The role is read before the name and password rules of the catalogue.
      {"POST", "/api/users", R"({"username":"","password":"","role":"boss"})", 400,
       error("invalid role 'boss': must be admin, editor, or reader")},
      {"POST", "/api/users", R"({"username":"","password":"p"})", 400,
       error("username must not be empty")},
      {"POST", "/api/users", R"({"username":"x","password":""})", 400,
       error("password must not be empty")},
      {"POST", "/api/users", R"({"username":"BOB","password":"p"})", 409,
       error("user 'bob' already exists")},
      {"POST", "/api/users", R"({"username":"x","password":"p\u0000w"})", 409,
       error("bcrypt error: password contains a NUL byte")},
      {"PUT", "/api/users/nobody", "{}", 404, error("user 'nobody' does not exist")},
      {"PUT", "/api/users/bob", R"({"role":"King"})", 400,
       error("invalid role 'King': must be admin, editor, or reader")},
      {"PUT", "/api/users/Bob", R"({"password":""})", 400, error("password must not be empty")},
      {"PUT", "/api/users/bob", R"({"password":"p\u0000"})", 404,
       error("bcrypt error: password contains a NUL byte")},
      {"PUT", "/api/users/ADMIN", R"({"role":"reader"})", 409, last_admin},
      {"PUT", "/api/users/admin", R"({"role":"editor","password":"new"})", 409, last_admin},
      {"DELETE", "/api/users/Admin", std::nullopt, 409, last_admin},
      {"DELETE", "/api/users/nobody", std::nullopt, 404, error("user 'nobody' does not exist")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body.value_or(""));
    const auto [status, answer] = server.call(c.method, c.target, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(server.listing(), before);
  }
  EXPECT_EQ(
      server.catalog().read([](const AuthCatalog& a) { return a.find("bob")->password_hash; }),
      bob_hash);
  EXPECT_EQ(server.stored(), server.catalog().list_users());

  UsersServer lone({{"bob", Role::READER}});
  EXPECT_EQ(
      lone.call("DELETE", "/api/users/bob"),
      std::pair(409, error("cannot delete the last user: authentication would be switched off")));
  EXPECT_EQ(lone.stored().size(), 1u);
}

TEST(http_user_routes, ChangesAreStoredWithLowerCasedNamesAndRolesAsSent) {
  UsersServer server({{"admin", Role::ADMIN}});
  // A capital sigma at the end of the word becomes the final form.
  EXPECT_EQ(server.call("POST", "/api/users",
                        R"({"username":"ΟΔΥΣΣΕΥΣ","password":"pw-o","role":"Editor"})"),
            std::pair(200, std::string(kOk)));
  EXPECT_EQ(server.call("POST", "/api/users", R"({"username":"Ann","password":"pw-a","role":5})"),
            std::pair(200, std::string(kOk)));
  const std::string listed =
      R"([{"role":"admin","username":"admin"},{"role":"reader","username":"ann"},)"
      R"({"role":"editor","username":"οδυσσευς"}])";
  EXPECT_EQ(server.listing(), listed);
  EXPECT_EQ(server.stored(), server.catalog().list_users()) << "in the file before the answer";
  EXPECT_TRUE(server.catalog().verify_password("ann", "pw-a"));

  // Members of other types, and a body that is no object, change nothing but still answer.
  for (const char* body : {R"({"password":5,"role":7})", "[1]", "{}"}) {
    EXPECT_EQ(server.call("PUT", "/api/users/ANN", body), std::pair(200, std::string(kOk))) << body;
  }
  EXPECT_EQ(server.listing(), listed);
  EXPECT_TRUE(server.catalog().verify_password("ann", "pw-a"));

  EXPECT_EQ(server.call("PUT", "/api/users/ANN", R"({"role":"ADMIN","password":"pw-b"})"),
            std::pair(200, std::string(kOk)));
  EXPECT_TRUE(server.catalog().verify_password("ann", "pw-b"));
  // With a second ADMIN the first may step down and go.
  EXPECT_EQ(server.call("PUT", "/api/users/admin", R"({"role":"reader"})").first, 200);
  EXPECT_EQ(server.call("DELETE", "/api/users/Admin"), std::pair(200, std::string(kOk)));
  EXPECT_EQ(server.call("DELETE", "/api/users/admin").first, 404);
  EXPECT_EQ(server.listing(),
            R"([{"role":"admin","username":"ann"},{"role":"editor","username":"οδυσσευς"}])");
  EXPECT_EQ(server.stored(), server.catalog().list_users());
}

TEST(http_user_routes, ACatalogueThatCannotBeStoredFailsTheRequestAndIsPutBack) {
  UsersServer server({{"admin", Role::ADMIN}, {"root", Role::ADMIN}});
  const std::string before = server.listing();
  auth::fail_catalogue_writes_for_testing("Input/output error (os error 5)");
  const std::string failed =
      error("failed to persist auth catalog: Input/output error (os error 5)");
  const std::vector<std::array<const char*, 3>> requests = {
      {"POST", "/api/users", R"({"username":"carol","password":"pw-carol"})"},
      {"PUT", "/api/users/root", R"({"role":"reader"})"},
      {"DELETE", "/api/users/root", nullptr},
  };
  for (const auto& [method, target, body] : requests) {
    SCOPED_TRACE(std::string(method) + " " + target);
    const auto answer =
        server.call(method, target, body ? std::optional<std::string>(body) : std::nullopt);
    EXPECT_EQ(answer, std::pair(500, failed));
    EXPECT_EQ(server.listing(), before);
  }
  auth::fail_catalogue_writes_for_testing(std::nullopt);
  EXPECT_EQ(server.stored(), server.catalog().list_users());
}

}  // namespace
}  // namespace lumivale::server::http
