// POST /api/ai/chat: the answer is a server-sent event stream given at once; a worker on the
// blocking pool sends the request on and queues the service's answer as it arrives, byte for
// byte, into a queue of 32 pieces the response body drains. A full queue holds the worker back
// (nothing is dropped); a client that leaves stops it at its next hand-over.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/relay/relays.h"
#include "server/http/response.h"

namespace lumivale::server::http::relay {

namespace {

constexpr std::size_t kQueueRoom = 32;

// The one link between the worker (a blocking thread) and the response body (an I/O thread).
class ChunkQueue {
 public:
  struct Item {
    std::string bytes;
    bool read_error = false;
  };

  // Waits while the queue is full; false when the receiving end is gone.
  bool push(Item item) {
    std::function<void()> wake;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return receiver_gone_ || items_.size() < kQueueRoom; });
      if (receiver_gone_) return false;
      items_.push_back(std::move(item));
      wake = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (wake) wake();
    return true;
  }

  // The sending end is done: the body ends once the queue is drained.
  void close_sender() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      sender_done_ = true;
      wake = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (wake) wake();
  }

  void close_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      items_.clear();
    }
    room_.notify_all();
  }

  // The next item, or the bytes of every piece queued before the next read error joined into one
  // (fewer, larger writes when the client falls behind; the bytes and their order stay); none
  // once the sender is done and nothing is left.
  boost::asio::awaitable<std::optional<Item>> pop() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          Item item = std::move(items_.front());
          items_.pop_front();
          while (!item.read_error && !items_.empty() && !items_.front().read_error) {
            item.bytes += items_.front().bytes;
            items_.pop_front();
          }
          room_.notify_all();
          co_return std::move(item);
        }
        if (sender_done_) co_return std::nullopt;
      }
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
          [this](auto handler) {
            auto executor = boost::asio::get_associated_executor(handler);
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> wake = [executor, held]() {
              boost::asio::post(executor, [held]() { std::move(*held)(); });
            };
            std::unique_lock lock(mutex_);
            if (!items_.empty() || sender_done_) {
              lock.unlock();
              wake();
              return;
            }
            waiter_ = std::move(wake);
          },
          boost::asio::use_awaitable);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Item> items_;
  std::function<void()> waiter_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
};

// The answer body: the queue's pieces in order; a read error cuts it off without its end.
class QueueSource final : public BodySource {
 public:
  explicit QueueSource(std::shared_ptr<ChunkQueue> queue) : queue_(std::move(queue)) {}
  ~QueueSource() override { queue_->close_receiver(); }

  boost::asio::awaitable<std::string> next_piece() override {
    for (;;) {
      std::optional<ChunkQueue::Item> item = co_await queue_->pop();
      if (!item) co_return std::string();
      if (item->read_error) throw std::runtime_error(item->bytes);
      // An empty piece would read as the end.
      if (!item->bytes.empty()) co_return std::move(item->bytes);
    }
  }

 private:
  std::shared_ptr<ChunkQueue> queue_;
};

// The worker: one call, its answer queued piece by piece, then the sending end closed.
void relay_ai_chat(OutsideRequest request, const std::shared_ptr<ChunkQueue>& queue) {
  const BodySink sink = [&queue](std::string_view piece) {
    return queue->push({std::string(piece), false});
  };
  const CallResult call = call_outside(request, sink);
  if (call.stopped) return;  // the client has gone
  if (call.status >= 400 && call.status <= 599) {
    queue->push({error_event("Upstream returned " + std::to_string(call.status)), false});
  } else if (call.failure) {
    queue->push({error_event(*call.failure), false});
  } else if (call.body_broken) {
    queue->push({"the outside service's answer broke off", true});
  }
}

}  // namespace

std::string error_event(std::string_view message) {
  std::string out = "data: {\"type\":\"error\",\"error\":";
  cypher::functions::write_json_string(out, message);
  out += "}\n\n";
  return out;
}

boost::asio::awaitable<HttpResponse> ai_chat(HttpState state, HttpRequest& request) {
  const JsonValue body = json_body(request);
  auto permit = RelayPermit::take();
  if (!permit) co_return error_response(503, "too many relay requests in progress");
  OutsideRequest out;
  out.url = relay_address(state.api_base, "/api/ai/chat");
  cypher::functions::write_json(out.body, body);
  out.headers.emplace_back("content-type: application/json");
  out.headers.emplace_back("accept: text/event-stream");
  out.bounds = stream_bounds();
  auto queue = std::make_shared<ChunkQueue>();
  // Counted as blocking work, so shutdown waits for it (it posts to this connection's executor).
  detail::blocking_task_started();
  boost::asio::post(blocking_pool(),
                    [out = std::move(out), queue, permit = std::move(*permit)]() mutable {
                      try {
                        relay_ai_chat(std::move(out), queue);
                      } catch (const std::exception& e) {
                        queue->push({e.what(), true});
                      }
                      queue->close_sender();
                      detail::blocking_task_finished();
                    });
  HttpResponse response;
  response.status = 200;
  response.add_header("content-type", "text/event-stream");
  response.add_header("cache-control", "no-cache");
  response.add_header("connection", "keep-alive");
  response.source = std::make_shared<QueueSource>(std::move(queue));
  response.source_open_ended = true;
  co_return response;
}

}  // namespace lumivale::server::http::relay
