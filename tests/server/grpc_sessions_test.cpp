// The store of server-side gRPC transactions, on a real in-memory database with a clock the test
// moves: the time limit and the sweep, calls taking turns on one transaction, COMMIT while another
// call holds it, the read-transaction cap, owners and ids.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>

#include "core/tx/shared_graph.h"
#include "server/grpc/sessions/session_store.h"
#include "server/registry/database_handle.h"

namespace lumivale::server::grpc_api {
namespace {

using std::chrono::milliseconds;
using Handle = std::shared_ptr<registry::DatabaseHandle>;

struct FakeClock {
  SessionClock::time_point now = SessionClock::time_point(std::chrono::hours(1));
};

// A call as the dispatcher makes it: its ticket counts how often it was run again.
struct Call {
  std::atomic<int> resumed{0};
  std::shared_ptr<CallTicket> ticket = std::make_shared<CallTicket>([this] { ++resumed; });
};

class grpc_sessions : public ::testing::Test {
 protected:
  Handle handle = std::make_shared<registry::DatabaseHandle>(
      std::make_shared<core::SharedGraph>(core::GraphStore()), false);
  FakeClock clock;
  GrpcSessionStore store{[this] { return clock.now; }};

  std::string open_write(milliseconds limit, std::optional<std::string> owner = std::nullopt) {
    auto s = std::make_shared<GrpcSession>(handle, "db", owner, store.now(), limit, false);
    s->write.emplace(handle->graph().begin_write());
    return store.begin(std::move(s));
  }

  bool writer_lock_free() {
    return handle->graph().begin_write_until(SessionClock::now()).has_value();
  }

  std::uint64_t committed_nodes() { return handle->graph().begin_read().node_count(); }
};

void expect_status(const Status& s, StatusCode code, const std::string& text) {
  EXPECT_EQ(s.error_code(), code) << s.error_message();
  EXPECT_EQ(s.error_message(), text);
}

TEST_F(grpc_sessions, TheLimitComesFromTheRequestTheServerOrTheMaximumAge) {
  struct Case {
    std::int64_t timeout_ms;
    std::optional<milliseconds> server;
    std::optional<milliseconds> bound;  // the server's bound on any transaction
    milliseconds limit;
  } cases[] = {
      {500, milliseconds(800), std::nullopt, milliseconds(500)},  // the request's own wins
      {0, milliseconds(800), std::nullopt, milliseconds(800)},
      {-3, milliseconds(800), std::nullopt, milliseconds(800)},
      {0, std::nullopt, std::nullopt, milliseconds(60000)},
      {0, milliseconds(0), std::nullopt, milliseconds(60000)},
      // The bound shortens whatever the client or the query time-out asked for, never lengthens.
      {3600000, std::nullopt, milliseconds(5000), milliseconds(5000)},
      {0, milliseconds(800), milliseconds(5000), milliseconds(800)},
      {0, std::nullopt, milliseconds(5000), milliseconds(5000)},
      {0, std::nullopt, milliseconds(0), milliseconds(60000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GrpcSessionStore::transaction_limit(c.timeout_ms, c.server, c.bound), c.limit)
        << c.timeout_ms;
  }
}

TEST_F(grpc_sessions, ExactlyTheLimitPassesAndOneMillisecondMoreEndsTheTransaction) {
  const std::string id = open_write(milliseconds(500));
  Call call;
  {
    Acquired a = store.acquire(id, std::nullopt, call.ticket);
    ASSERT_TRUE(a.turn) << a.status.error_message();
    a.turn->session().write->create_node({"T"}, {});
  }
  clock.now += milliseconds(500);
  {
    Acquired a = store.acquire(id, std::nullopt, call.ticket);
    ASSERT_TRUE(a.turn) << a.status.error_message();
  }
  EXPECT_FALSE(writer_lock_free());
  clock.now += milliseconds(1);
  Acquired late = store.acquire(id, std::nullopt, call.ticket);
  EXPECT_FALSE(late.turn);
  expect_status(late.status, StatusCode::DEADLINE_EXCEEDED, "transaction timeout exceeded");
  // Rolled back at once: the lock is free and nothing of it stays.
  EXPECT_TRUE(writer_lock_free());
  EXPECT_EQ(committed_nodes(), 0u);
  std::string bookmark;
  expect_status(store.commit(id, std::nullopt, bookmark), StatusCode::DEADLINE_EXCEEDED,
                "transaction timeout exceeded");
  EXPECT_EQ(committed_nodes(), 0u);
  expect_status(store.rollback(id, std::nullopt), StatusCode::NOT_FOUND,
                "transaction " + id + " not found");
}

TEST_F(grpc_sessions, TheSweepEndsASilentTransactionAndForgetsItAMinuteLater) {
  const std::string id = open_write(milliseconds(1000));
  store.sweep();
  EXPECT_FALSE(writer_lock_free());
  clock.now += milliseconds(1001);
  store.sweep();
  EXPECT_TRUE(writer_lock_free());
  Call call;
  expect_status(store.acquire(id, std::nullopt, call.ticket).status, StatusCode::DEADLINE_EXCEEDED,
                "transaction timeout exceeded");
  clock.now += std::chrono::seconds(59);
  store.sweep();
  EXPECT_EQ(store.size(), 1u);
  clock.now += std::chrono::seconds(1);
  store.sweep();
  EXPECT_EQ(store.size(), 0u);
  expect_status(store.acquire(id, std::nullopt, call.ticket).status, StatusCode::NOT_FOUND,
                "transaction " + id + " not found");
}

TEST_F(grpc_sessions, AHeldTransactionOutlivesTheSweepAndEndsWhenItsCallLetsGo) {
  const std::string id = open_write(milliseconds(100));
  Call call;
  {
    Acquired a = store.acquire(id, std::nullopt, call.ticket);
    ASSERT_TRUE(a.turn);
    clock.now += milliseconds(200);
    store.sweep();  // the call is working on it
    EXPECT_FALSE(writer_lock_free());
  }
  EXPECT_TRUE(writer_lock_free());
}

TEST_F(grpc_sessions, CallsTakeTurnsAndCommitWhileOneWaitsRollsBackAfterIt) {
  const std::string id = open_write(milliseconds(60000));
  Call first;
  Call second;
  std::optional<Acquired> held = store.acquire(id, std::nullopt, first.ticket);
  ASSERT_TRUE(held->turn);
  Acquired queued = store.acquire(id, std::nullopt, second.ticket);
  EXPECT_TRUE(queued.queued);
  EXPECT_FALSE(queued.turn);

  std::string bookmark;
  expect_status(store.commit(id, std::nullopt, bookmark), StatusCode::ABORTED,
                "transaction is still in use");
  EXPECT_TRUE(bookmark.empty());
  Call third;
  expect_status(store.acquire(id, std::nullopt, third.ticket).status, StatusCode::NOT_FOUND,
                "transaction " + id + " not found");

  held.reset();  // the first call lets go: the waiting one runs again and finishes its work
  EXPECT_EQ(second.resumed.load(), 1);
  {
    Acquired turn = store.acquire(id, std::nullopt, second.ticket);
    ASSERT_TRUE(turn.turn) << turn.status.error_message();
    turn.turn->session().write->create_node({"Lost"}, {});
    EXPECT_FALSE(writer_lock_free());
  }
  // ... after which the transaction is rolled back.
  EXPECT_TRUE(writer_lock_free());
  EXPECT_EQ(committed_nodes(), 0u);
  expect_status(store.rollback(id, std::nullopt), StatusCode::NOT_FOUND,
                "transaction " + id + " not found");
}

TEST_F(grpc_sessions, ACancelledWaitingCallLeavesTheQueue) {
  const std::string id = open_write(milliseconds(60000));
  Call holder;
  Call gone;
  Call next;
  std::optional<Acquired> held = store.acquire(id, std::nullopt, holder.ticket);
  ASSERT_TRUE(held->turn);
  ASSERT_TRUE(store.acquire(id, std::nullopt, gone.ticket).queued);
  ASSERT_TRUE(store.acquire(id, std::nullopt, next.ticket).queued);

  gone.ticket->cancel();
  EXPECT_EQ(gone.resumed.load(), 1);  // runs once more, to end its call
  expect_status(store.acquire(id, std::nullopt, gone.ticket).status, StatusCode::CANCELLED,
                "call cancelled");
  held.reset();
  EXPECT_EQ(gone.resumed.load(), 1);
  EXPECT_EQ(next.resumed.load(), 1);
  Acquired turn = store.acquire(id, std::nullopt, next.ticket);
  EXPECT_TRUE(turn.turn) << turn.status.error_message();
}

TEST_F(grpc_sessions, CommitPublishesAndAnswersTheCommitsBookmark) {
  const std::string id = open_write(milliseconds(60000));
  Call call;
  {
    Acquired a = store.acquire(id, std::nullopt, call.ticket);
    ASSERT_TRUE(a.turn);
    a.turn->session().write->create_node({"Kept"}, {});
  }
  EXPECT_EQ(committed_nodes(), 0u);
  std::string bookmark;
  ASSERT_TRUE(store.commit(id, std::nullopt, bookmark).ok());
  EXPECT_EQ(bookmark,
            core::bookmark_text(core::HybridTimestamp::unpack(handle->graph().last_commit())));
  EXPECT_EQ(committed_nodes(), 1u);
  EXPECT_TRUE(handle->modified());
  EXPECT_TRUE(writer_lock_free());
  expect_status(store.commit(id, std::nullopt, bookmark), StatusCode::NOT_FOUND,
                "transaction " + id + " not found");
}

TEST_F(grpc_sessions, ATransactionBelongsToTheUserWhoBeganIt) {
  const std::string id = open_write(milliseconds(60000), "alice");
  Call call;
  const std::string missing = "transaction " + id + " not found";
  for (const std::optional<std::string>& other :
       {std::optional<std::string>("bob"), std::optional<std::string>()}) {
    expect_status(store.acquire(id, other, call.ticket).status, StatusCode::NOT_FOUND, missing);
    std::string bookmark;
    expect_status(store.commit(id, other, bookmark), StatusCode::NOT_FOUND, missing);
    expect_status(store.rollback(id, other), StatusCode::NOT_FOUND, missing);
  }
  // Ids are exact bytes.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expect_status(store.rollback(upper, "alice"), StatusCode::NOT_FOUND,
                "transaction " + upper + " not found");
  EXPECT_TRUE(store.rollback(id, "alice").ok());
  EXPECT_TRUE(writer_lock_free());
}

TEST_F(grpc_sessions, OpenReadTransactionsAreCappedPerDatabase) {
  std::vector<std::unique_ptr<ReadReservation>> held;
  for (std::size_t i = 0; i < GrpcSessionStore::kMaxReadTransactions; ++i) {
    held.push_back(store.reserve_read("db"));
    ASSERT_TRUE(held.back());
  }
  EXPECT_FALSE(store.reserve_read("db"));
  EXPECT_TRUE(store.reserve_read("other"));
  held.pop_back();
  EXPECT_TRUE(store.reserve_read("db"));

  // A read transaction's place goes with it, however it ends.
  held.clear();
  auto s = std::make_shared<GrpcSession>(handle, "db", std::nullopt, store.now(), milliseconds(100),
                                         true);
  s->read.emplace(handle->graph().begin_read());
  s->reservation = store.reserve_read("db");
  store.begin(std::move(s));
  EXPECT_EQ(store.open_reads("db"), 1u);
  clock.now += milliseconds(101);
  store.sweep();
  EXPECT_EQ(store.open_reads("db"), 0u);
  EXPECT_EQ(handle->graph().active_readers(), 0u);
}

TEST_F(grpc_sessions, IdsAreVersionFourUuidsFromTheRandomSource) {
  GrpcSessionStore::IdBytes ones;
  ones.fill(0xff);
  EXPECT_EQ(GrpcSessionStore::format_id(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(GrpcSessionStore::format_id({}), "00000000-0000-4000-8000-000000000000");

  // The store takes its bytes from its source, and a repeat never replaces a transaction.
  int draws = 0;
  GrpcSessionStore fixed({}, [&draws] {
    GrpcSessionStore::IdBytes b{};
    b[15] = static_cast<unsigned char>(draws++ < 2 ? 1 : 2);
    return b;
  });
  const auto session = [this] {
    return std::make_shared<GrpcSession>(handle, "db", std::nullopt, SessionClock::now(),
                                         milliseconds(100), true);
  };
  EXPECT_EQ(fixed.begin(session()), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(fixed.begin(session()), "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(draws, 3);

  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  GrpcSessionStore os;
  for (int i = 0; i < 200; ++i) {
    const std::string id = os.begin(session());
    EXPECT_TRUE(std::regex_match(id, v4)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(grpc_sessions, WriteBeginsWaitInLineOneHeadAtATime) {
  using Place = GrpcSessionStore::LinePlace;
  Call head;
  Call gone;
  Call next;
  Call last;
  Call elsewhere;
  EXPECT_EQ(store.enter_writer_line("db", head.ticket), Place::kHead);
  EXPECT_EQ(store.enter_writer_line("db", head.ticket), Place::kHead);  // trying again
  EXPECT_EQ(store.enter_writer_line("other", elsewhere.ticket), Place::kHead);
  for (Call* c : {&gone, &next, &last}) {
    EXPECT_EQ(store.enter_writer_line("db", c->ticket), Place::kQueued);
  }
  gone.ticket->cancel();
  EXPECT_EQ(gone.resumed.load(), 1);
  EXPECT_EQ(store.enter_writer_line("db", gone.ticket), Place::kCancelled);

  GrpcSessionStore::leave_writer_line(head.ticket);
  EXPECT_EQ(next.resumed.load(), 1);
  EXPECT_EQ(last.resumed.load(), 0);
  GrpcSessionStore::leave_writer_line(head.ticket);  // no longer head: changes nothing
  EXPECT_EQ(last.resumed.load(), 0);
  EXPECT_EQ(store.enter_writer_line("db", next.ticket), Place::kHead);
  // A head whose call goes away hands the line on.
  next.ticket->cancel();
  EXPECT_EQ(last.resumed.load(), 1);
  EXPECT_EQ(store.enter_writer_line("db", last.ticket), Place::kHead);
  GrpcSessionStore::leave_writer_line(last.ticket);
  Call later;
  EXPECT_EQ(store.enter_writer_line("db", later.ticket), Place::kHead);
}

}  // namespace
}  // namespace lumivale::server::grpc_api
