// What one gRPC connection holds for requests that have not run yet (header lists, partial
// messages, whole ones queued or handed to their call), charged to the server's request budget,
// and how much of it the connection's HTTP/2 window may get back. Bytes that cannot be charged
// (the budget is full, or their call does not read yet) are still kept, but their window is not
// given back: what a connection holds uncharged is bounded by its window, and a client whose
// bytes cannot be charged stops sending until they can.
#pragma once

#include <cstdint>

#include "server/request_budget.h"

namespace lumivale::server::grpc_api {

// One stream's share of its connection's count.
struct StreamHold {
  // Its header list and its own records, charged strictly (a head that does not fit is refused).
  std::uint64_t head = 0;
  // Request bytes held: the message being received, whole ones queued, ones handed to the call
  // and not yet used.
  std::uint64_t body = 0;
  // The part of `body` not charged, whose connection window is not given back yet.
  std::uint64_t uncharged = 0;
  // Its call reads: its bytes may be charged. Before, a stream holds at most what the window
  // lets its client send, uncharged (the call checks credentials first).
  bool open = false;
};

// The count of one connection. Not thread-safe: the connection's thread alone uses it. Every
// method that may change what is uncharged returns the bytes whose connection window is to be
// given back now.
class ConnectionHold {
 public:
  explicit ConnectionHold(RequestBudget& budget = RequestBudget::instance())
      : budget_(&budget), charge_(budget) {}
  ConnectionHold(const ConnectionHold&) = delete;
  ConnectionHold& operator=(const ConnectionHold&) = delete;

  // Charges `bytes` to `s`'s head: false, and nothing charged, when they do not fit.
  bool charge_head(StreamHold& s, std::uint64_t bytes);
  // Charges `bytes` to `s`'s body strictly (what the server makes itself, as inflated messages):
  // false, and nothing charged, when they do not fit.
  bool charge_body(StreamHold& s, std::uint64_t bytes);

  // `bytes` of DATA arrived for `s`.
  std::uint64_t arrived(StreamHold& s, std::uint64_t bytes);
  // `s`'s call reads from now on: what it holds is charged as far as it fits.
  std::uint64_t open(StreamHold& s);
  // `bytes` of `s`'s body are no longer held (at most what it holds).
  std::uint64_t released(StreamHold& s, std::uint64_t bytes);
  // Charges what open `s` holds uncharged, when it fits now.
  std::uint64_t recharge(StreamHold& s);
  // The stream is over: everything it held goes back.
  std::uint64_t ended(StreamHold& s);

  // Whether a message of `bytes` could be held at all, were nothing else held: within this
  // connection's bound and the server's.
  bool could_ever_hold(std::uint64_t bytes) const;
  // This connection's bound.
  std::uint64_t limit() const { return charge_.limit(); }
  // Bytes charged now, and bytes held uncharged.
  std::uint64_t charged() const { return charge_.held(); }
  std::uint64_t uncharged() const { return uncharged_; }

 private:
  RequestBudget* budget_;
  RequestCharge charge_;
  std::uint64_t uncharged_ = 0;
};

}  // namespace lumivale::server::grpc_api
