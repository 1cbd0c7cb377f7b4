// Without users only loopback peers are served: the shared rule's address test, and a connection
// whose peer address is set by the test, answered request by request through the dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "server/auth/remote_peers.h"
#include "server/auth/role.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/connection.h"
#include "server/bolt/dispatcher.h"
#include "server/packstream/decode.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {
namespace {

using packstream::PackStreamKind;
using PS = packstream::PackStreamValue;

TEST(RemotePeers, LoopbackAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:7690", true},   {"127.0.0.2:1", true},         {"127.255.255.254", true},
      {"[::1]:7690", true},       {"::1", true},                 {"[::ffff:127.0.0.1]:9", true},
      {"192.0.2.7:5000", false},  {"10.0.0.1:1", false},         {"128.0.0.1:1", false},
      {"[::ffff:10.0.0.1]:9", false}, {"[2001:db8::1]:7690", false}, {"0.0.0.0:1", false},
      {"localhost:1", false},     {"", false},
  };
  for (const auto& [peer, loopback] : cases) {
    EXPECT_EQ(auth::is_loopback_peer(peer), loopback) << peer;
  }
  EXPECT_EQ(auth::peer_host("192.0.2.7:5000"), "192.0.2.7");
  EXPECT_EQ(auth::peer_host("[2001:db8::1]:7690"), "2001:db8::1");
  EXPECT_EQ(auth::peer_host("2001:db8::1"), "2001:db8::1");
}

TEST(RemotePeers, RuleAndOneRefusalPerAddress) {
  auto users = auth::SharedAuthCatalog::create();
  auth::RemotePeerRule rule;
  EXPECT_TRUE(rule.refuses(users.get(), "192.0.2.7:1"));
  EXPECT_TRUE(rule.refuses(nullptr, "192.0.2.7:1"));
  EXPECT_FALSE(rule.refuses(users.get(), "127.0.0.1:1"));
  EXPECT_FALSE(auth::RemotePeerRule(true).refuses(users.get(), "192.0.2.7:1"));
  // The port aside, an address is reported once.
  EXPECT_TRUE(rule.first_refusal("192.0.2.7:1"));
  EXPECT_FALSE(rule.first_refusal("192.0.2.7:2"));
  EXPECT_TRUE(rule.first_refusal("192.0.2.8:1"));
  users->add_user("ann", "secret-pw", auth::Role::ADMIN);
  EXPECT_FALSE(rule.refuses(users.get(), "192.0.2.7:1"));
}

class RemotePeerConnection : public ::testing::Test {
 protected:
  RemotePeerConnection()
      : registry(registry::DatabaseRegistry::in_memory(
            "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore()))),
        users(auth::SharedAuthCatalog::create()) {}

  std::unique_ptr<BoltConnection> connect(const std::string& peer, bool allow_remote = false) {
    auto c = std::make_unique<BoltConnection>(registry, "0.0.0.0:7690", users, nullptr);
    c->peer_address = peer;
    c->remote_peers = std::make_shared<auth::RemotePeerRule>(allow_remote);
    c->bolt_major = 5;
    c->bolt_minor = 4;
    return c;
  }

  static BoltResponse answer(BoltConnection& c, BoltRequest request) {
    DispatchResult r = dispatch_bolt_request(c, std::move(request));
    EXPECT_EQ(r.responses.size(), 1u);
    EXPECT_FALSE(r.write || r.begin);
    return r.responses.empty() ? BoltResponse{} : r.responses.front();
  }

  static std::string text(const BoltResponse& r, std::string_view key) {
    const PS* v = packstream::find_key(r.metadata, key);
    return v && v->is(PackStreamKind::String) ? v->as_string() : std::string();
  }

  static Logon basic(std::string user, std::string password) {
    Logon l;
    l.auth.emplace_back("scheme", PS::string("basic"));
    l.auth.emplace_back("principal", PS::string(std::move(user)));
    l.auth.emplace_back("credentials", PS::string(std::move(password)));
    return l;
  }

  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::shared_ptr<auth::SharedAuthCatalog> users;
};

TEST_F(RemotePeerConnection, ARemotePeerWithoutUsersGetsOneFailureAndNothingRuns) {
  // HELLO passes; whatever comes next is refused, and the connection closes after the answer.
  const BoltRequest next_requests[] = {Logon{}, basic("ann", "pw"),
                                       bolt::Run{"CREATE (:Leak)", {}, {}}, Begin{}, Route{}};
  for (const BoltRequest& request : next_requests) {
    auto c = connect("192.0.2.7:40000");
    EXPECT_EQ(answer(*c, Hello{}).kind, BoltResponse::Kind::Success);
    EXPECT_FALSE(c->closing);
    const BoltResponse r = answer(*c, request);
    EXPECT_EQ(r.kind, BoltResponse::Kind::Failure);
    EXPECT_EQ(text(r, "code"), "Neo.ClientError.Security.Unauthorized");
    EXPECT_EQ(text(r, "message"),
              "authentication is disabled because no user exists; connections from other hosts "
              "are refused until a user is created (set LUMIVALE_AUTH or run CREATE USER)");
    EXPECT_TRUE(c->closing);
  }
  auto read = registry->default_database()->graph().begin_read();
  EXPECT_EQ(read.node_count(), 0u);
}

TEST_F(RemotePeerConnection, LoopbackPeersAndTheOpenSettingAreServed) {
  for (const char* peer : {"127.0.0.1:40000", "[::1]:40000", "[::ffff:127.0.0.1]:40000"}) {
    auto c = connect(peer);
    EXPECT_EQ(answer(*c, Hello{}).kind, BoltResponse::Kind::Success) << peer;
    EXPECT_EQ(answer(*c, Logon{}).kind, BoltResponse::Kind::Success) << peer;
    EXPECT_EQ(c->state, ConnectionState::READY);
    EXPECT_FALSE(c->closing);
  }
  auto open = connect("192.0.2.7:40000", true);
  EXPECT_EQ(answer(*open, Hello{}).kind, BoltResponse::Kind::Success);
  EXPECT_EQ(answer(*open, Logon{}).kind, BoltResponse::Kind::Success);
  EXPECT_FALSE(open->closing);
}

TEST_F(RemotePeerConnection, OnceAUserExistsTheRemotePeerLogsOnWithThePassword) {
  users->add_user("ann", "secret-pw", auth::Role::ADMIN);
  auto c = connect("192.0.2.7:40000");
  EXPECT_EQ(answer(*c, Hello{}).kind, BoltResponse::Kind::Success);
  const BoltResponse wrong = answer(*c, basic("ann", "wrong"));
  EXPECT_EQ(wrong.kind, BoltResponse::Kind::Failure);
  EXPECT_EQ(text(wrong, "message"), "invalid principal or credentials");
  EXPECT_FALSE(c->closing);

  auto d = connect("192.0.2.7:40001");
  EXPECT_EQ(answer(*d, Hello{}).kind, BoltResponse::Kind::Success);
  EXPECT_EQ(answer(*d, Logon{}).kind, BoltResponse::Kind::Failure);  // scheme none: refused

  auto e = connect("192.0.2.7:40002");
  EXPECT_EQ(answer(*e, Hello{}).kind, BoltResponse::Kind::Success);
  EXPECT_EQ(answer(*e, basic("ann", "secret-pw")).kind, BoltResponse::Kind::Success);
  EXPECT_EQ(e->state, ConnectionState::READY);
}

}  // namespace
}  // namespace lumivale::server::bolt
