// The bounded queue between a statement's worker and its call's writes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/grpc/query/item_queue.h"

namespace lumivale::server::grpc_api {
namespace {

// Writes complete only when the test says so, as with a client that reads nothing.
struct Call {
  std::vector<std::string> written;
  std::vector<bool> hints;
  std::optional<::grpc::Status> finished;
  ItemQueue queue{[this](const std::string& item, bool more) {
                    written.push_back(item);
                    hints.push_back(more);
                  },
                  [this](::grpc::Status s) { finished = std::move(s); }, 4};
};

TEST(grpc_query_queue, ItemsGoOutInOrderThenTheStatus) {
  Call call;
  for (const char* item : {"a", "b", "c"}) ASSERT_TRUE(call.queue.push(item));
  call.queue.end(::grpc::Status(::grpc::StatusCode::INTERNAL, "late failure"));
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

TEST(grpc_query_queue, AFullQueueHoldsTheWorkerUntilTheClientGoes) {
  Call call;
  std::atomic<int> accepted{0};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      if (!call.queue.push(std::to_string(i))) break;
      ++accepted;
    }
    call.queue.end(::grpc::Status::OK);
  });
  // One item in flight and four queued: the fifth push waits for room.
  while (call.queue.queued() < 4) std::this_thread::yield();
  call.queue.cancel();
  worker.join();
  EXPECT_EQ(accepted.load(), 5);
  // The write in flight completes; the queued items are dropped and the call ends cancelled.
  call.queue.written(false);
  ASSERT_TRUE(call.finished);
  EXPECT_EQ(call.finished->error_code(), ::grpc::StatusCode::CANCELLED);
  EXPECT_EQ(call.written.size(), 1U);
}

}  // namespace
}  // namespace lumivale::server::grpc_api
