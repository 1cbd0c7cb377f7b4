// Who may call the gRPC service: the Basic header parser word for word, the loopback rule that
// stands in for credentials while no user exists, the privilege checks, and the credential cache
// that must never outlive the password it was made with.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/auth/bcrypt.h"
#include "server/auth/login_backoff.h"
#include "server/auth/remote_peers.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/grpc/auth.h"

namespace lumivale::server::grpc_api {
namespace {

using auth::Role;

std::string b64(std::string_view in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(in[i]) << 16) |
                   (static_cast<unsigned char>(in[i + 1]) << 8) |
                   static_cast<unsigned char>(in[i + 2]);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += a[n & 63];
  }
  if (in.size() - i == 1) {
    const auto n = static_cast<unsigned char>(in[i]) << 16;
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    const auto n =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string basic(std::string_view user_colon_password) {
  return "Basic " + b64(user_colon_password);
}

TEST(grpc_auth, AuthorizationParserTable) {
  struct Row {
    const char* what;
    std::optional<std::string> header;
    const char* refusal;  // nullptr: accepted with `user` and `password`
    const char* user;
    const char* password;
  };
  const Row rows[] = {
      {"no entry", std::nullopt, "authentication required", "", ""},
      {"empty value", "", "unsupported auth scheme; use Basic", "", ""},
      {"lower-case scheme", "basic " + b64("admin:pw"), "unsupported auth scheme; use Basic", "",
       ""},
      {"another scheme", "Bearer abc", "unsupported auth scheme; use Basic", "", ""},
      {"scheme without its blank", "Basic" + b64("admin:pw"), "unsupported auth scheme; use Basic",
       "", ""},
      {"tab after the scheme", "Basic\t" + b64("admin:pw"), "unsupported auth scheme; use Basic",
       "", ""},
      {"control byte", "Basic \x01", "invalid authorization header", "", ""},
      {"byte above ASCII", "Basic \xC3\xA9", "invalid authorization header", "", ""},
      {"two blanks: nothing is trimmed", "Basic  " + b64("admin:pw"),
       "invalid credentials encoding", "", ""},
      {"padding missing", "Basic YWRtaW46cA", "invalid credentials encoding", "", ""},
      {"stray bits in the last symbol", "Basic YR==", "invalid credentials encoding", "", ""},
      {"symbol after padding", "Basic YQ=a", "invalid credentials encoding", "", ""},
      {"URL-safe alphabet", "Basic " + std::string("_-__"), "invalid credentials encoding", "", ""},
      {"not UTF-8 once decoded", "Basic " + b64("\xFF:pw"), "invalid credentials encoding", "", ""},
      {"nothing after the scheme", "Basic ", "invalid credentials format", "", ""},
      {"no colon", "Basic " + b64("admin"), "invalid credentials format", "", ""},
      {"plain pair", basic("admin:pw"), nullptr, "admin", "pw"},
      {"password with colons", basic("admin:p:w:"), nullptr, "admin", "p:w:"},
      {"both parts empty", basic(":"), nullptr, "", ""},
      {"non-ASCII name", basic("\xC3\xA9va:x"), nullptr, "\xC3\xA9va", "x"},
  };
  for (const Row& r : rows) {
    const auto parsed = parse_basic_authorization(
        r.header ? std::optional<std::string_view>(*r.header) : std::nullopt);
    if (r.refusal != nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string_view>(parsed)) << r.what;
      EXPECT_EQ(std::get<std::string_view>(parsed), r.refusal) << r.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<BasicCredentials>(parsed))
          << r.what << ": " << std::get<std::string_view>(parsed);
      EXPECT_EQ(std::get<BasicCredentials>(parsed).user, r.user) << r.what;
      EXPECT_EQ(std::get<BasicCredentials>(parsed).password, r.password) << r.what;
    }
  }
}

TEST(grpc_auth, PeerTableOfTheNoUsersRule) {
  struct Row {
    const char* peer;
    bool loopback;
  };
  const Row rows[] = {
      {"ipv4:127.0.0.1:40000", true},
      {"ipv4:127.0.0.5:1", true},
      {"ipv4:10.0.0.1:40000", false},
      {"ipv4:192.168.1.20:5", false},
      {"ipv6:[::1]:40000", true},
      {"ipv6:%5B::1%5D:40000", true},
      {"ipv6:[::ffff:127.0.0.1]:40000", true},
      {"ipv6:[::ffff:10.0.0.1]:40000", false},
      {"ipv6:[2001:db8::1]:40000", false},
      {"unix:/tmp/socket", false},
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(grpc_peer_is_loopback(r.peer), r.loopback) << r.peer;

  // Without users: this machine is served, others are told why not; with the open behaviour
  // asked for, everyone; without a catalogue at all, everyone.
  auto empty = auth::SharedAuthCatalog::create();
  GrpcAuthenticator closed(empty, std::make_shared<auth::RemotePeerRule>(false));
  GrpcAuthenticator open(empty, std::make_shared<auth::RemotePeerRule>(true));
  GrpcAuthenticator none(nullptr, nullptr);
  GrpcCaller caller;
  EXPECT_TRUE(closed.authenticate(std::nullopt, "ipv4:127.0.0.5:1", caller).ok());
  EXPECT_FALSE(caller.role.has_value());
  const Status refused = closed.authenticate(basic("a:b"), "ipv4:10.0.0.1:1", caller);
  EXPECT_EQ(refused.error_code(), StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(refused.error_message(), kNoUsersRemoteRefused);
  EXPECT_EQ(closed.authenticate(std::nullopt, "ipv6:[2001:db8::1]:1", caller).error_code(),
            StatusCode::UNAUTHENTICATED);
  EXPECT_TRUE(open.authenticate(std::nullopt, "ipv4:10.0.0.1:1", caller).ok());
  EXPECT_TRUE(none.authenticate(std::nullopt, "ipv4:10.0.0.1:1", caller).ok());
}

class grpc_auth_cache : public testing::Test {
 protected:
  void SetUp() override {
    users_->write([](auth::AuthCatalog& c) {
      c.add_hashed_user("ann", auth::bcrypt_hash_password("one", 4), Role::READER);
      c.add_hashed_user("bob", auth::bcrypt_hash_password("pw", 4), Role::ADMIN);
    });
  }
  Status call(const std::string& header,
              GrpcAuthenticator::Clock::time_point now = GrpcAuthenticator::Clock::now()) {
    return authenticator_.authenticate(header, "ipv4:127.0.0.1:1", caller_, now);
  }

  std::shared_ptr<auth::SharedAuthCatalog> users_ = auth::SharedAuthCatalog::create();
  GrpcAuthenticator authenticator_{users_, std::make_shared<auth::RemotePeerRule>(false)};
  GrpcCaller caller_;
};

TEST_F(grpc_auth_cache, ASuccessIsRememberedAndTheRoleIsReadEachCall) {
  ASSERT_TRUE(call(basic("ann:one")).ok());
  EXPECT_EQ(caller_.user_name, "ann");
  EXPECT_TRUE(caller_.role == Role::READER);
  EXPECT_EQ(authenticator_.cached(), 1u);
  users_->write(
      [](auth::AuthCatalog& c) { c.update_hashed_user("ann", std::nullopt, Role::EDITOR); });
  ASSERT_TRUE(call(basic("ann:one")).ok());
  EXPECT_TRUE(caller_.role == Role::EDITOR);
  // A failure is never remembered; nor does a wrong password ride on a cached right one.
  EXPECT_EQ(call(basic("ann:two")).error_message(), "invalid principal or credentials");
  EXPECT_EQ(call(basic("Ann:one")).error_message(), "invalid principal or credentials");
  EXPECT_EQ(authenticator_.cached(), 1u);
}

// The check that may not hash answers only what needs no bcrypt: a remembered success, a header
// of the wrong form; anything else is left for the full check, which nothing has run yet.
TEST_F(grpc_auth_cache, WithoutHashingOnlyARememberedSuccessOrAMalformedHeaderIsAnswered) {
  const auto quick = [this](std::optional<std::string_view> header,
                            GrpcAuthenticator::Clock::time_point now =
                                GrpcAuthenticator::Clock::now()) {
    return authenticator_.authenticate_without_hashing(header, "ipv4:127.0.0.1:1", caller_, now);
  };
  const std::string ann = basic("ann:one");
  EXPECT_FALSE(quick(ann).has_value());
  EXPECT_EQ(authenticator_.cached(), 0u);
  ASSERT_TRUE(call(ann).ok());
  const std::optional<Status> hit = quick(ann);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->ok());
  EXPECT_EQ(caller_.user_name, "ann");
  // A wrong password or an expired entry needs the hash again.
  EXPECT_FALSE(quick(basic("ann:two")).has_value());
  EXPECT_FALSE(quick(ann, GrpcAuthenticator::Clock::now() + GrpcAuthenticator::kCacheLifetime +
                              std::chrono::seconds(1))
                   .has_value());
  const std::optional<Status> missing = quick(std::nullopt);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->error_code(), StatusCode::UNAUTHENTICATED);
  // Without users nothing is hashed at all.
  GrpcAuthenticator none(nullptr, nullptr);
  const std::optional<Status> open =
      none.authenticate_without_hashing(std::nullopt, "ipv4:127.0.0.1:1", caller_);
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(open->ok());
}

TEST_F(grpc_auth_cache, APasswordChangeOrARemovalEndsTheEntryAtOnce) {
  ASSERT_TRUE(call(basic("ann:one")).ok());
  ASSERT_TRUE(call(basic("bob:pw")).ok());
  users_->write([](auth::AuthCatalog& c) {
    c.update_hashed_user("ann", auth::bcrypt_hash_password("two", 4), std::nullopt);
  });
  EXPECT_EQ(call(basic("ann:one")).error_code(), StatusCode::UNAUTHENTICATED);
  EXPECT_TRUE(call(basic("ann:two")).ok());
  users_->write([](auth::AuthCatalog& c) { c.remove_user("bob"); });
  EXPECT_EQ(call(basic("bob:pw")).error_message(), "invalid principal or credentials");
  // The same password set again gets a new salt: the old entry does not come back to life.
  users_->write([](auth::AuthCatalog& c) {
    c.add_hashed_user("bob", auth::bcrypt_hash_password("other", 4), Role::ADMIN);
  });
  EXPECT_EQ(call(basic("bob:pw")).error_code(), StatusCode::UNAUTHENTICATED);
}

TEST_F(grpc_auth_cache, AStaleEntryIsVerifiedAgainAndReplaced) {
  const auto t0 = GrpcAuthenticator::Clock::now();
  ASSERT_TRUE(call(basic("ann:one"), t0).ok());
  const auto later = t0 + GrpcAuthenticator::kCacheLifetime + std::chrono::seconds(1);
  ASSERT_TRUE(call(basic("ann:one"), later).ok());
  EXPECT_EQ(authenticator_.cached(), 1u);
  EXPECT_EQ(call(basic("ann:nope"), later).error_code(), StatusCode::UNAUTHENTICATED);
}

// A burst of calls with the same credentials is checked once: the calls that arrive while the
// first is being hashed wait for its answer. Seen through the back-off: the burst counts as one
// failed guess, so the next four different guesses are still checked, not held back.
TEST(grpc_auth, ABurstWithOneHeaderCostsOneCheck) {
  auto users = auth::SharedAuthCatalog::create();
  // A slow hash, so that the whole burst arrives while the first check runs.
  users->write([](auth::AuthCatalog& c) {
    c.add_hashed_user("ann", auth::bcrypt_hash_password("one", 11), Role::READER);
  });
  GrpcAuthenticator authenticator(users, std::make_shared<auth::RemotePeerRule>(false));
  const std::string wrong = basic("ann:guess");
  constexpr int kBurst = 16;
  std::latch start(kBurst);
  std::vector<std::string> answers(kBurst);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBurst; ++i) {
    threads.emplace_back([&, i] {
      GrpcCaller caller;
      start.arrive_and_wait();
      answers[i] = authenticator.authenticate(wrong, "ipv4:127.0.0.1:1", caller).error_message();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& a : answers) EXPECT_EQ(a, "invalid principal or credentials");
  for (int i = 0; i < auth::LoginBackoff::kFreeFailures - 1; ++i) {
    GrpcCaller caller;
    EXPECT_EQ(authenticator
                  .authenticate(basic("ann:guess" + std::to_string(i)), "ipv4:127.0.0.1:1", caller)
                  .error_message(),
              "invalid principal or credentials")
        << i;
  }
}

TEST(grpc_auth, PrivilegeChecks) {
  struct Row {
    std::optional<Role> role;
    bool may_write;
    bool may_administrate;
  };
  const Row rows[] = {
      {std::nullopt, true, true},
      {Role::READER, false, false},
      {Role::EDITOR, true, false},
      {Role::ADMIN, true, true},
  };
  for (const Row& r : rows) {
    GrpcCaller caller;
    caller.role = r.role;
    const Status w = require_write_privilege(caller);
    const Status a = require_admin_privilege(caller);
    EXPECT_EQ(w.ok(), r.may_write);
    EXPECT_EQ(a.ok(), r.may_administrate);
    if (!w.ok()) {
      EXPECT_EQ(w.error_code(), StatusCode::PERMISSION_DENIED);
      EXPECT_EQ(w.error_message(), "write privilege required");
    }
    if (!a.ok()) {
      EXPECT_EQ(a.error_code(), StatusCode::PERMISSION_DENIED);
      EXPECT_EQ(a.error_message(), "admin privilege required");
    }
  }
}

}  // namespace
}  // namespace lumivale::server::grpc_api
