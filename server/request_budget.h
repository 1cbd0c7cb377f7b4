// The bytes the front ends hold for requests that have not run yet: bodies and messages being
// received or waiting in a queue, decoded header lists, inflated bodies, decoded parameters.
// Every front end (Bolt, HTTP/1.1, HTTP/2, WebSocket, gRPC) charges one process-wide count, so
// that no client, and no crowd of clients, can make the server hold more than its share of the
// memory limit before a statement is even admitted, and each connection has its own bound inside
// it. A front end that cannot charge what it is about to hold stops reading from that client
// (flow control) or refuses the request with its protocol's error; it never allocates first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumivale::server {

// The server-wide count. Thread-safe; every member is lock-free.
class RequestBudget {
 public:
  // The process's budget, sized by configure_request_budget (until then: the defaults below for
  // no memory limit).
  static RequestBudget& instance();
  // Its sibling for answers made and not yet taken by their clients (the bytes a front end holds
  // for a client that does not read), sized with it.
  static RequestBudget& answers();

  RequestBudget(std::uint64_t total, std::uint64_t per_connection)
      : total_(total), per_connection_(per_connection) {}
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  void set_limits(std::uint64_t total, std::uint64_t per_connection);
  // All connections together hold at most this.
  std::uint64_t total_limit() const { return total_.load(std::memory_order_relaxed); }
  // One connection (or one request of a connectionless route) holds at most this.
  std::uint64_t per_connection_limit() const {
    return per_connection_.load(std::memory_order_relaxed);
  }
  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }

  // Adds `bytes` when the total stays within its limit; false, and nothing added, otherwise.
  bool try_acquire(std::uint64_t bytes);
  // Gives back bytes acquired before, and makes the wake-up calls asked for meanwhile.
  void release(std::uint64_t bytes);

  // Asks for `wake` to be called once, on the thread of the next release (a call that must not
  // block: it posts to its owner's executor). An owner that waits for room asks, then tries once
  // more before it waits, so that no release between its failed try and its asking is missed.
  // The ticket takes the call back with forget_wake while it has not run.
  std::uint64_t wake_on_release(std::function<void()> wake);
  void forget_wake(std::uint64_t ticket);

 private:
  void wake_all();

  std::atomic<std::uint64_t> total_;
  std::atomic<std::uint64_t> per_connection_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::size_t> waiting_{0};
  std::mutex wake_mutex_;
  std::uint64_t next_ticket_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes_;
};

// Sizes the process's budget from the memory limit (0: none): a quarter of the limit for all
// connections together, at least 64 MiB, and for one connection the largest request a front end
// accepts (an import body, 512 MiB) plus room for its framing, at most the total. Without a
// limit, 1 GiB and 544 MiB. The answer budget has the same total and 64 MiB for one connection
// (at most the total): past it a connection's calls wait for their client to read. Called once at
// start-up, after the memory limit is set.
void configure_request_budget(std::uint64_t memory_limit);

// What one connection (or one request) holds: charged to its own bound and to the server's
// count at once, given back as it shrinks and when it is destroyed. Not thread-safe: one owner.
class RequestCharge {
 public:
  class Kept;

  explicit RequestCharge(RequestBudget& budget = RequestBudget::instance());
  // A bound of its own, lower than the budget's per-connection bound (0: the budget's).
  RequestCharge(RequestBudget& budget, std::uint64_t limit);
  ~RequestCharge() { reset(); }
  RequestCharge(const RequestCharge&) = delete;
  RequestCharge& operator=(const RequestCharge&) = delete;
  RequestCharge(RequestCharge&& other) noexcept;
  RequestCharge& operator=(RequestCharge&& other) noexcept;

  // Charges `bytes` more when both this owner's bound and the server's total allow it; false,
  // and nothing charged, otherwise.
  bool grow(std::uint64_t bytes);
  // Gives back `bytes` (at most what is held and not kept).
  void shrink(std::uint64_t bytes);
  // Gives back everything held.
  void reset();
  // Sets aside what is held now and not kept yet, for an owner that holds the values it was
  // charged for after their request is done (a result that keeps a statement's parameters until
  // it is read): it stays charged, within this owner's bound, until the part is dropped. Parts
  // must be dropped before this charge, which is not moved while it has any.
  Kept keep();
  // Gives back everything held except the parts kept.
  void release_unkept() { shrink(held_ - kept_); }
  std::uint64_t held() const { return held_; }
  std::uint64_t kept() const { return kept_; }
  std::uint64_t limit() const;
  RequestBudget& budget() const { return *budget_; }

 private:
  RequestBudget* budget_;
  std::uint64_t limit_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t kept_ = 0;
};

// A part of a RequestCharge set aside by keep(): given back to it when dropped.
class RequestCharge::Kept {
 public:
  Kept() = default;
  ~Kept() { reset(); }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  Kept(Kept&& other) noexcept;
  Kept& operator=(Kept&& other) noexcept;

  void reset();
  std::uint64_t bytes() const { return bytes_; }

 private:
  friend class RequestCharge;
  Kept(RequestCharge* from, std::uint64_t bytes) : from_(from), bytes_(bytes) {}
  RequestCharge* from_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// The text of a refusal, for the protocols that carry one: "request too large: <what> would hold
// <n> bytes, more than the server's request budget allows (<limit>)".
std::string request_budget_refusal(const std::string& what, std::uint64_t bytes,
                                   std::uint64_t limit);

}  // namespace lumivale::server
