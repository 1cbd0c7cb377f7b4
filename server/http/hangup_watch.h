// A watch on a connection's socket while the server works for a request it read whole and reads
// nothing more from it: the client closing or resetting the connection marks the request's
// client gone.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "server/asio.h"

namespace lumivale::server::http {

// Watches the connection while a handler whose request was read whole works: the client closing
// or resetting it marks the request's client gone, so a statement it started can stop. Bytes that
// arrive instead (a pipelined request, a TLS record) end the watch unread: they may be anything.
// The wait completes on the connection's strand, as the session runs, so it never overlaps it.
// The watch ends when it is destroyed, before the connection is used again.
class HangupWatch {
 public:
  template <class Socket>
  HangupWatch(Socket& socket, std::shared_ptr<std::atomic<bool>> gone)
      : gone_(std::move(gone)), finished_(std::make_shared<bool>(false)), cancel_([&socket] {
          boost::system::error_code ignored;
          socket.cancel(ignored);
        }) {
    arm(socket, gone_, finished_);
  }
  ~HangupWatch() {
    *finished_ = true;
    cancel_();
  }
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

 private:
  // A readiness report may be stale (bytes the session already took, seen by the reactor later):
  // with nothing to read after all, the watch waits again.
  template <class Socket>
  static void arm(Socket& socket, std::shared_ptr<std::atomic<bool>> gone,
                  std::shared_ptr<bool> finished) {
    socket.async_wait(Socket::wait_read, [&socket, gone, finished](
                                             const boost::system::error_code& ec) {
      if (ec || *finished) return;
      std::array<char, 1> byte{};
      boost::system::error_code peek;
      boost::system::error_code ignored;
      // Never blocks the strand.
      socket.non_blocking(true, ignored);
      const std::size_t n =
          socket.receive(boost::asio::buffer(byte), boost::asio::socket_base::message_peek, peek);
      socket.non_blocking(false, ignored);
      if (peek == boost::asio::error::would_block) {
        arm(socket, gone, finished);
        return;
      }
      if (peek || n == 0) gone->store(true, std::memory_order_relaxed);
    });
  }

  std::shared_ptr<std::atomic<bool>> gone_;
  std::shared_ptr<bool> finished_;
  std::function<void()> cancel_;
};

}  // namespace lumivale::server::http
