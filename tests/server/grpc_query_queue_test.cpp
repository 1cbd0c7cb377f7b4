// The bounded queue between a statement's worker and its call's writes, and a statement that
// waits on it: the worker gives its thread back while the queue is full and goes on, on another
// thread, once the client has read enough.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "server/grpc/query/item_queue.h"
#include "server/grpc/query/runners.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {
namespace {

// Writes complete only when the test says so, as with a client that reads nothing.
struct Call {
  explicit Call(std::size_t capacity = 4)
      : queue(
            [this](const std::string& item, bool more) {
              written.push_back(item);
              hints.push_back(more);
            },
            [this](Status s) { finished = std::move(s); }, capacity) {}

  std::vector<std::string> written;
  std::vector<bool> hints;
  std::optional<Status> finished;
  ItemQueue queue;
};

TEST(grpc_query_queue, ItemsGoOutInOrderThenTheStatus) {
  Call call;
  for (const char* item : {"a", "b", "c"}) ASSERT_EQ(call.queue.offer(item), Offered::kRoom);
  call.queue.end(Status(StatusCode::INTERNAL, "late failure"));
  EXPECT_EQ(call.written, std::vector<std::string>{"a"});  // one write at a time
  call.queue.written(true);
  call.queue.written(true);
  EXPECT_FALSE(call.finished);
  call.queue.written(true);
  EXPECT_EQ(call.written, (std::vector<std::string>{"a", "b", "c"}));
  // The hint only while another item is ready behind the one written.
  EXPECT_EQ(call.hints, (std::vector<bool>{false, true, false}));
  ASSERT_TRUE(call.finished);
  EXPECT_EQ(call.finished->error_message(), "late failure");
}

// With a joined last step, the last item goes out with the status once the end is known before
// it is written; an end that comes after the last write still finishes on its own.
TEST(grpc_query_queue, TheLastItemGoesWithTheStatusWhenTheEndIsKnown) {
  struct Joined {
    std::vector<std::string> written;
    std::vector<std::string> joined;
    std::optional<Status> finished;
    ItemQueue queue{[this](const std::string& item, bool) { written.push_back(item); },
                    [this](Status s) { finished = std::move(s); },
                    [this](const std::string& item, Status s) {
                      joined.push_back(item);
                      finished = std::move(s);
                    }};
  };
  {
    Joined call;
    for (const char* item : {"header", "record", "summary"}) call.queue.offer(item);
    call.queue.end(Status(StatusCode::INTERNAL, "late failure"));
    call.queue.written(true);
    EXPECT_FALSE(call.finished);
    call.queue.written(true);
    EXPECT_EQ(call.written, (std::vector<std::string>{"header", "record"}));
    EXPECT_EQ(call.joined, std::vector<std::string>{"summary"});
    ASSERT_TRUE(call.finished);
    EXPECT_EQ(call.finished->error_message(), "late failure");
    // Nothing follows the joined step: a late cancel finishes nothing again.
    call.finished.reset();
    call.queue.cancel();
    EXPECT_FALSE(call.finished);
  }
  {
    Joined call;
    call.queue.offer("only");
    call.queue.written(true);
    call.queue.end(Status::OK);
    EXPECT_EQ(call.written, std::vector<std::string>{"only"});
    EXPECT_TRUE(call.joined.empty());
    ASSERT_TRUE(call.finished);
    EXPECT_TRUE(call.finished->ok());
  }
  {
    // A client gone before the last write: the last item is dropped, the call still ends.
    Joined call;
    call.queue.offer("a");
    call.queue.offer("b");
    call.queue.end(Status::OK);
    call.queue.written(false);
    EXPECT_EQ(call.written, std::vector<std::string>{"a"});
    EXPECT_TRUE(call.joined.empty());
    EXPECT_TRUE(call.finished);
  }
}

TEST(grpc_query_queue, AFullQueueStopsTheWorkerUntilItHasDrainedToHalf) {
  Call call;
  // One item in flight, then four queued: the fourth fills the queue.
  std::vector<Offered> offered;
  for (int i = 0; i < 5; ++i) offered.push_back(call.queue.offer(std::to_string(i)));
  EXPECT_EQ(offered, (std::vector<Offered>{Offered::kRoom, Offered::kRoom, Offered::kRoom,
                                           Offered::kRoom, Offered::kFull}));
  int resumed = 0;
  ASSERT_TRUE(call.queue.wait_for_room([&] { ++resumed; }));
  call.queue.written(true);  // three left
  EXPECT_EQ(resumed, 0);
  call.queue.written(true);  // two left: half
  EXPECT_EQ(resumed, 1);
  call.queue.written(true);
  EXPECT_EQ(resumed, 1);  // once per wait
  // Drained already: the worker goes on without waiting.
  EXPECT_FALSE(call.queue.wait_for_room([&] { ++resumed; }));
  call.queue.end(Status::OK);
  call.queue.written(true);
  call.queue.written(true);
  EXPECT_EQ(call.written, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  ASSERT_TRUE(call.finished);
  EXPECT_TRUE(call.finished->ok());
}

// A batch goes in at once, as far as there is room: its first write already has the rest
// behind it, and the queue never holds more than its
// capacity, however large the batch.
TEST(grpc_query_queue, ABatchGoesInAtOnceUpToTheCapacity) {
  Call call;
  std::vector<std::string> batch = {"h", "r1", "r2", "r3", "r4", "r5", "r6", "s"};
  std::size_t next = 0;
  EXPECT_EQ(call.queue.offer_all(batch, next), Offered::kFull);
  // One in flight and four queued; the rest waits with the worker.
  EXPECT_EQ(next, 5U);
  EXPECT_EQ(call.queue.queued(), 4U);
  EXPECT_EQ(call.written, std::vector<std::string>{"h"});
  EXPECT_EQ(call.hints, std::vector<bool>{true});
  call.queue.written(true);
  call.queue.written(true);
  EXPECT_EQ(call.queue.offer_all(batch, next), Offered::kFull);
  EXPECT_EQ(next, 7U);
  call.queue.written(true);
  // The last one fills the queue again: taken, and the worker told to stop.
  EXPECT_EQ(call.queue.offer_all(batch, next), Offered::kFull);
  EXPECT_EQ(next, batch.size());
  call.queue.end(Status::OK);
  while (!call.finished) call.queue.written(true);
  EXPECT_EQ(call.written, (std::vector<std::string>{"h", "r1", "r2", "r3", "r4", "r5", "r6", "s"}));
  // Hinted while another item was ready behind it.
  EXPECT_EQ(call.hints, (std::vector<bool>{true, true, true, true, true, true, true, false}));
  // A client gone takes nothing more.
  Call gone;
  gone.queue.cancel();
  std::vector<std::string> late = {"x"};
  next = 0;
  EXPECT_EQ(gone.queue.offer_all(late, next), Offered::kGone);
  EXPECT_EQ(next, 0U);
}

TEST(grpc_query_queue, AClientThatGoesResumesTheWaitingWorkerToEnd) {
  for (const bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancelled" : "write failed");
    Call call;
    for (int i = 0; i < 5; ++i) call.queue.offer(std::to_string(i));
    int resumed = 0;
    ASSERT_TRUE(call.queue.wait_for_room([&] { ++resumed; }));
    if (by_cancel) {
      call.queue.cancel();
    } else {
      call.queue.written(false);
    }
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(call.queue.queued(), 0U);
    // The resumed worker finds every further item refused and ends.
    EXPECT_EQ(call.queue.offer("late"), Offered::kGone);
    EXPECT_FALSE(call.queue.wait_for_room([&] { ++resumed; }));
    call.queue.end(Status::OK);
    // The write in flight completes first; the call then ends cancelled, the queued items dropped.
    if (by_cancel) {
      EXPECT_FALSE(call.finished);
      call.queue.written(false);
    }
    ASSERT_TRUE(call.finished);
    EXPECT_EQ(call.finished->error_code(), StatusCode::CANCELLED);
    EXPECT_EQ(call.written, std::vector<std::string>{"0"});
  }
}

// A real statement on a queue of eight items, driven as the call does it: the runner returns
// with the statement paused, and each resume runs on a thread of its own.
class grpc_query_pause : public ::testing::Test {
 protected:
  grpc_query_pause() {
    graph_ = std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
    service_.registry = registry::DatabaseRegistry::in_memory("lumivale", graph_);
    service_.authenticator = std::make_unique<GrpcAuthenticator>(nullptr, nullptr);
    call_.emplace(service_, std::nullopt, "ipv4:127.0.0.1:1");
    EXPECT_TRUE(call_->authenticate().ok());
  }

  // Starts `text`: true when it paused (the call's thread is free again).
  bool start(const std::string& text, std::optional<std::chrono::milliseconds> timeout = {}) {
    QueryRequest request;
    request.text = text;
    if (timeout) request.deadline = std::chrono::steady_clock::now() + *timeout;
    const ItemSink sink = [this](std::vector<std::string>& items, std::size_t& next) {
      return client_.queue.offer_all(items, next);
    };
    const Status status = run_query_blocking(*call_, request, sink);
    if (call_->paused) return true;
    client_.queue.end(status);
    return false;
  }

  // Arms the queue's resume while the statement waits; false when it has room already.
  bool wait() {
    return client_.queue.wait_for_room([this] { resumed_ = true; });
  }

  // One slice of the paused statement on a new thread: true when it is over. The thread's
  // statement state is gone after the slice.
  bool slice() {
    std::optional<Status> status;
    bool cleared = false;
    std::thread([&] {
      status = call_->paused->resume();
      cleared = cypher::eval::current_query_context() == nullptr;
      if (status) call_->paused.reset();
    }).join();
    EXPECT_TRUE(cleared);
    if (!status) return false;
    client_.queue.end(*status);
    return true;
  }

  // The client reads every item, one write at a time; the statement is resumed whenever the
  // queue asks for it. Returns how often it paused.
  int read_all() {
    int pauses = 0;
    bool over = !call_->paused;
    if (!over) {
      ++pauses;
      over = !wait() && slice();
    }
    while (!client_.finished) {
      // The thread was given back: a full queue does not grow while nobody reads.
      if (!over && !resumed_) {
        EXPECT_LE(client_.queue.queued(), kCapacity);
      }
      client_.queue.written(true);
      while (!over && resumed_) {
        resumed_ = false;
        over = slice();
        if (!over && wait())
          ++pauses;
        else if (!over)
          resumed_ = true;  // room already: the next slice at once
      }
    }
    return pauses;
  }

  static constexpr std::size_t kCapacity = 8;
  std::shared_ptr<core::SharedGraph> graph_;
  GrpcService service_;
  std::optional<CallContext> call_;
  Call client_{kCapacity};
  bool resumed_ = false;
};

// A queue that writes every queued item at once, its writes completing when the test says so.
struct BatchCall {
  explicit BatchCall(std::size_t capacity = 4, std::size_t batch_bytes = kWriteBatchBytes,
                     bool joined = true, std::size_t byte_capacity = kItemQueueBytes)
      : queue([this](const std::vector<std::string>& items) { writes.push_back(items); },
              [this](Status s) { finished = std::move(s); },
              joined ? ItemQueue::WriteAllAndFinish(
                           [this](const std::vector<std::string>& items, Status s) {
                             joined_write = items;
                             finished = std::move(s);
                           })
                     : nullptr,
              capacity, batch_bytes, byte_capacity) {}

  // Every item written, in order, the joined last write's included.
  std::vector<std::string> all() const {
    std::vector<std::string> out;
    for (const auto& w : writes) out.insert(out.end(), w.begin(), w.end());
    out.insert(out.end(), joined_write.begin(), joined_write.end());
    return out;
  }

  std::vector<std::vector<std::string>> writes;
  std::vector<std::string> joined_write;
  std::optional<Status> finished;
  ItemQueue queue;
};

// Each completion takes everything queued meanwhile in one write, in order; the end goes with
// the last write when it is known before it.
TEST(grpc_query_queue, AWriteTakesEveryQueuedItemAtOnce) {
  BatchCall call(8);
  std::vector<std::string> batch = {"h", "r1", "r2"};
  std::size_t next = 0;
  EXPECT_EQ(call.queue.offer_all(batch, next), Offered::kRoom);
  // Nothing was in flight: the first write takes the whole batch.
  ASSERT_EQ(call.writes.size(), 1U);
  EXPECT_EQ(call.writes[0], (std::vector<std::string>{"h", "r1", "r2"}));
  EXPECT_EQ(call.queue.queued(), 0U);
  for (const char* item : {"r3", "r4", "r5"}) call.queue.offer(item);
  EXPECT_EQ(call.writes.size(), 1U);  // one write at a time
  EXPECT_EQ(call.queue.queued(), 3U);
  call.queue.written(true);
  ASSERT_EQ(call.writes.size(), 2U);
  EXPECT_EQ(call.writes[1], (std::vector<std::string>{"r3", "r4", "r5"}));
  call.queue.offer("r6");
  call.queue.offer("s");
  call.queue.end(Status(StatusCode::INTERNAL, "late failure"));
  EXPECT_FALSE(call.finished);
  call.queue.written(true);
  EXPECT_EQ(call.writes.size(), 2U);
  EXPECT_EQ(call.joined_write, (std::vector<std::string>{"r6", "s"}));
  ASSERT_TRUE(call.finished);
  EXPECT_EQ(call.finished->error_message(), "late failure");
  EXPECT_EQ(call.all(), (std::vector<std::string>{"h", "r1", "r2", "r3", "r4", "r5", "r6", "s"}));
}

// A write takes items up to its byte budget (one at least, however large); the rest waits for
// the next one.
TEST(grpc_query_queue, AWriteTakesNoMoreThanItsBytes) {
  BatchCall call(16, 10, false);
  call.queue.offer("first");  // written at once, alone
  for (const char* item : {"aaaa", "bbbb", "cccc", "dddddddddddddddd", "e"}) {
    call.queue.offer(item);
  }
  call.queue.end(Status::OK);
  while (!call.finished) call.queue.written(true);
  ASSERT_EQ(call.writes.size(), 4U);
  EXPECT_EQ(call.writes[1], (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
  EXPECT_EQ(call.writes[2], std::vector<std::string>{"dddddddddddddddd"});
  EXPECT_EQ(call.writes[3], std::vector<std::string>{"e"});
  ASSERT_TRUE(call.finished->ok());
}

// Items taken by a write leave the queue at once: the worker stopped by a full queue is
// resumed by the completion that takes them, and a batch that straddles the capacity goes in
// only as far as there is room, whatever the writes take.
TEST(grpc_query_queue, ABatchStraddlingTheCapacityWaitsForTheWriteThatTakesTheQueue) {
  BatchCall call(4);
  std::vector<std::string> first = {"0"};
  std::size_t next = 0;
  call.queue.offer_all(first, next);  // in flight
  std::vector<std::string> batch = {"1", "2", "3", "4", "5", "6", "7"};
  next = 0;
  EXPECT_EQ(call.queue.offer_all(batch, next), Offered::kFull);
  EXPECT_EQ(next, 4U);
  EXPECT_EQ(call.queue.queued(), 4U);
  int resumed = 0;
  ASSERT_TRUE(call.queue.wait_for_room([&] { ++resumed; }));
  call.queue.written(true);
  EXPECT_EQ(resumed, 1);
  ASSERT_EQ(call.writes.size(), 2U);
  EXPECT_EQ(call.writes[1], (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(call.queue.offer_all(batch, next), Offered::kRoom);
  EXPECT_EQ(next, batch.size());
  EXPECT_LE(call.queue.queued(), 4U);
  call.queue.end(Status::OK);
  call.queue.written(true);
  ASSERT_TRUE(call.finished);
  EXPECT_EQ(call.all(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

// Large answers fill the queue by their bytes long before its count of items: the worker stops
// once the queued answers reach the bound (the one that reaches it queued, however large), goes
// on once they have drained to half of it, and every answer goes out in order.
TEST(grpc_query_queue, LargeAnswersFillTheQueueByTheirBytes) {
  constexpr std::size_t kBound = 100;
  struct Case {
    std::size_t row_bytes;
    std::size_t first_taken;  // rows queued before the queue is full
  };
  for (const Case c : {Case{40, 3}, Case{100, 1}, Case{250, 1}}) {
    SCOPED_TRACE(c.row_bytes);
    BatchCall call(512, 16, false, kBound);
    std::vector<std::string> head = {"h"};
    std::size_t next = 0;
    call.queue.offer_all(head, next);  // in flight
    std::vector<std::string> rows;
    for (int i = 0; i < 20; ++i)
      rows.push_back(std::string(c.row_bytes, static_cast<char>('a' + i)));
    const std::vector<std::string> sent = rows;
    next = 0;
    EXPECT_EQ(call.queue.offer_all(rows, next), Offered::kFull);
    EXPECT_EQ(next, c.first_taken);
    EXPECT_EQ(call.queue.queued_bytes(), c.first_taken * c.row_bytes);
    std::size_t most = 0;
    while (next < rows.size()) {
      int resumed = 0;
      if (call.queue.wait_for_room([&] { ++resumed; })) {
        while (resumed == 0) call.queue.written(true);
      }
      EXPECT_LE(call.queue.queued_bytes(), kBound / 2);
      call.queue.offer_all(rows, next);
      most = std::max(most, call.queue.queued_bytes());
    }
    EXPECT_LT(most, kBound + c.row_bytes);
    call.queue.end(Status::OK);
    while (!call.finished) call.queue.written(true);
    std::vector<std::string> expected = {"h"};
    expected.insert(expected.end(), sent.begin(), sent.end());
    EXPECT_EQ(call.all(), expected);
  }
}

// A client gone while a write of several items is in flight: the items queued behind it are
// dropped, the waiting worker is resumed to end, and the call ends cancelled once the write
// completes.
TEST(grpc_query_queue, ACancelInTheMiddleOfABatchDropsWhatIsQueuedBehindIt) {
  for (const bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancelled" : "write failed");
    BatchCall call(4);
    const std::vector<std::string> sent = {"0", "1", "2", "3", "4"};
    std::vector<std::string> batch = sent;
    std::size_t next = 0;
    call.queue.offer_all(batch, next);  // all five in flight at once
    ASSERT_EQ(next, batch.size());
    std::vector<std::string> more = {"5", "6", "7", "8", "9"};
    next = 0;
    EXPECT_EQ(call.queue.offer_all(more, next), Offered::kFull);
    int resumed = 0;
    ASSERT_TRUE(call.queue.wait_for_room([&] { ++resumed; }));
    if (by_cancel) {
      call.queue.cancel();
    } else {
      call.queue.written(false);
    }
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(call.queue.queued(), 0U);
    EXPECT_EQ(call.queue.offer_all(more, next), Offered::kGone);
    call.queue.end(Status::OK);
    if (by_cancel) {
      EXPECT_FALSE(call.finished);
      call.queue.written(false);
    }
    ASSERT_TRUE(call.finished);
    EXPECT_EQ(call.finished->error_code(), StatusCode::CANCELLED);
    EXPECT_TRUE(call.joined_write.empty());
    ASSERT_EQ(call.writes.size(), 1U);
    EXPECT_EQ(call.writes[0], sent);
  }
}

TEST_F(grpc_query_pause, AStreamGivesItsThreadBackWhileFullAndResumesWithNothingLost) {
  ASSERT_TRUE(start("UNWIND range(1, 3000) AS x RETURN x"));
  // The statement holds its reader slot while it waits, but no thread.
  EXPECT_EQ(graph_->active_readers(), 1U);
  EXPECT_EQ(client_.queue.queued(), kCapacity);
  const int pauses = read_all();
  EXPECT_GT(pauses, 100);
  ASSERT_TRUE(client_.finished);
  EXPECT_TRUE(client_.finished->ok()) << client_.finished->error_message();
  ASSERT_EQ(client_.written.size(), 3002U);
  v1::QueryResultItem item;
  ASSERT_TRUE(item.ParseFromString(client_.written.front()));
  EXPECT_EQ(item.header().columns(0), "x");
  for (std::size_t i = 1; i <= 3000; ++i) {
    ASSERT_TRUE(item.ParseFromString(client_.written[i]));
    ASSERT_EQ(item.record().values(0).int_value(), static_cast<std::int64_t>(i));
  }
  ASSERT_TRUE(item.ParseFromString(client_.written.back()));
  EXPECT_EQ(item.summary().query_type(), "r");
  EXPECT_EQ(graph_->active_readers(), 0U);
}

// A write's result is whole before it is handed on: it commits once, however slowly it is read.
TEST_F(grpc_query_pause, AWriteResultWaitsForRoomToo) {
  ASSERT_TRUE(start("UNWIND range(1, 50) AS x CREATE (n:W {x: x}) RETURN n.x AS x"));
  read_all();
  ASSERT_TRUE(client_.finished && client_.finished->ok());
  ASSERT_EQ(client_.written.size(), 52U);
  v1::QueryResultItem item;
  ASSERT_TRUE(item.ParseFromString(client_.written.back()));
  EXPECT_EQ(item.summary().counters().nodes_created(), 50);
  EXPECT_FALSE(item.summary().bookmark().empty());
}

// The deadline travels with the statement: a stream resumed past it fails at its next check.
TEST_F(grpc_query_pause, TheDeadlineHoldsAcrossPauses) {
  ASSERT_TRUE(start("UNWIND range(1, 100000) AS x RETURN x", std::chrono::milliseconds(300)));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  read_all();
  ASSERT_TRUE(client_.finished);
  EXPECT_FALSE(client_.finished->ok());
  EXPECT_NE(client_.finished->error_message().find("query timed out"), std::string::npos)
      << client_.finished->error_message();
  // Header and whole batches only; far fewer than the statement would have given.
  EXPECT_LT(client_.written.size(), 10000U);
  EXPECT_EQ((client_.written.size() - 1) % kRecordBatch, 0U);
  EXPECT_EQ(graph_->active_readers(), 0U);
}

// A client that goes away while the statement waits: it is resumed only to end, and its reader
// slot is free at once.
TEST_F(grpc_query_pause, ACancelledWaitingReadEndsAndFreesItsReaderSlot) {
  ASSERT_TRUE(start("UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b RETURN a * b AS x"));
  ASSERT_TRUE(wait());
  EXPECT_EQ(graph_->active_readers(), 1U);
  client_.queue.cancel();
  ASSERT_TRUE(resumed_);
  EXPECT_TRUE(slice());
  EXPECT_EQ(graph_->active_readers(), 0U);
  client_.queue.written(false);
  ASSERT_TRUE(client_.finished);
  EXPECT_EQ(client_.finished->error_code(), StatusCode::CANCELLED);
}

}  // namespace
}  // namespace lumivale::server::grpc_api
