// What one user may hold of the server's shared capacity, and the live sessions of every user.
//
// A `SharePool` is one bounded thing many clients draw from: the logged-on connections of a Bolt
// listener, the gRPC calls in flight. Every front end takes a place of it for a user (a name, or
// all anonymous clients together as one) before it serves that user's connection or call, so
// that one user, however many clients it runs, holds at most its share of the pool (3/4 by
// default), and the users without ADMIN's rights together leave a reserve (1/10 by default) that
// only an administrator's log-on may take. A client over its share is refused with its
// protocol's error and user_share_refusal's text; it is never closed without a word.
//
// `LiveSessions` keeps every logged-on session of every user, with the way to end it: dropping a
// user or changing its password ends the user's connections, calls and transactions on every
// front end at once (end_user), whoever changed the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/request_budget.h"

namespace lumivale::server {

// The shares every pool applies, set once at start-up from the configuration.
struct ShareRule {
  // One user holds at most this percentage of a pool (at least one place).
  unsigned user_percent = kDefaultUserPercent;
  // Users without ADMIN's rights together leave this percentage of a pool free (at least one
  // place while the pool has two).
  unsigned admin_reserve_percent = kDefaultAdminReservePercent;

  static constexpr unsigned kDefaultUserPercent = 75;
  static constexpr unsigned kDefaultAdminReservePercent = 10;
};

// The rule of the process's pools (configure_user_shares sets it).
ShareRule user_share_rule();
void configure_user_shares(ShareRule rule);

// The name that stands for every client without a user name (a server without users). No user
// is called so: a user's name is never empty.
inline constexpr std::string_view kAnonymousHolder = "";

// "too many connections for user 'x'" ("… for anonymous clients" without a name).
std::string user_share_refusal(std::string_view user);
// The text of a statement or call refused over its user's share.
inline constexpr std::string_view kShareBusyMessage = "server busy: try again";

class SharePool;

// One place taken from a pool, given back when dropped. Move-only.
class ShareHold {
 public:
  ShareHold() = default;
  ShareHold(ShareHold&& other) noexcept;
  ShareHold& operator=(ShareHold&& other) noexcept;
  ShareHold(const ShareHold&) = delete;
  ShareHold& operator=(const ShareHold&) = delete;
  ~ShareHold() { reset(); }
  void reset();
  bool held() const { return pool_ != nullptr; }

 private:
  friend class SharePool;
  struct State;
  ShareHold(std::shared_ptr<State> pool, std::string user, bool admin)
      : pool_(std::move(pool)), user_(std::move(user)), admin_(admin) {}
  std::shared_ptr<State> pool_;
  std::string user_;
  bool admin_ = false;
};

// A pool of `capacity` places shared out by user. Thread-safe.
class SharePool {
 public:
  // `rule` none: the process's rule as it is when each place is taken. Without `admin_reserve`
  // users without ADMIN's rights may take every place their shares leave (administrators have
  // room of their own elsewhere).
  explicit SharePool(std::size_t capacity, std::optional<ShareRule> rule = std::nullopt,
                     bool admin_reserve = true);

  // A place for `user` (kAnonymousHolder for anonymous clients); `admin` when the user has
  // ADMIN's rights, so that it may take the reserve. None when the user holds its share already,
  // when only the reserve is left and `admin` is false, or when the pool is full.
  std::optional<ShareHold> try_take(std::string_view user, bool admin);

  std::size_t capacity() const;
  // The most one user may hold, and the most all users without ADMIN's rights together may hold.
  std::size_t user_share() const;
  std::size_t non_admin_share() const;
  // Places held now: by `user`, and in all.
  std::size_t held_by(std::string_view user) const;
  std::size_t held() const;

 private:
  std::shared_ptr<ShareHold::State> state_;
};

// The statement pool shared out by user: the new statements and transactions of one logged-on
// user, on every front end, take at most its share of the pool's threads and queue together
// (administrators' statements go to a lane of their own once the pool is busy, so no reserve is
// kept here). Past it a statement is refused with kShareBusyMessage.
SharePool& statement_shares();

// Bytes shared out by user: what the calls of one user without ADMIN's rights hold of a byte
// budget (answers made for clients that do not read them) is at most the user's share of the
// budget's total, so that one user's unread answers, over however many connections, leave room
// for everybody else's. Administrators are bound by the budget alone. Thread-safe.
class ByteShares {
 public:
  explicit ByteShares(RequestBudget& budget, std::optional<ShareRule> rule = std::nullopt)
      : budget_(budget), rule_(rule) {}
  ByteShares(const ByteShares&) = delete;
  ByteShares& operator=(const ByteShares&) = delete;

  // The most one user without ADMIN's rights may hold now.
  std::uint64_t user_share() const;
  // Adds `bytes` for `user` when they stay within its share (always for an administrator);
  // false, nothing added, otherwise.
  bool try_add(std::string_view user, bool admin, std::uint64_t bytes);
  // Adds `bytes` whatever the share: for bytes already held (answers written before they are
  // counted); over_share then tells the owner to hold back.
  void add(std::string_view user, std::uint64_t bytes);
  void remove(std::string_view user, std::uint64_t bytes);
  bool over_share(std::string_view user, bool admin) const;
  std::uint64_t held_by(std::string_view user) const;

 private:
  RequestBudget& budget_;
  std::optional<ShareRule> rule_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint64_t> held_;
};

// The answer budget's bytes shared out by user (the gRPC calls' unread answers).
ByteShares& answer_shares();

// An answer up to this size is always sent, whatever the answer budget holds, so that ordinary
// statements go on while others' unread answers spend it.
inline constexpr std::uint64_t kFreeAnswerBytes = std::uint64_t{1} << 20;

// The bytes of an answer made and not yet taken by its socket, for one holder (a user's name, or
// the API key at an address): counted in the answer budget as far as it pays, so that the other
// front ends' answers wait while it is spent, and in the holder's share of it. An answer exists
// before it is counted, so the front end asks charge() and, when it says no, drops the answer and
// sends the busy refusal instead: clients that do not read can otherwise hold as many answers as
// they have connections, each as large as a statement may make. Not thread-safe: one owner.
class AnswerCharge {
 public:
  explicit AnswerCharge(std::string holder = {}) : holder_(std::move(holder)) {}
  ~AnswerCharge() { reset(); }
  AnswerCharge(const AnswerCharge&) = delete;
  AnswerCharge& operator=(const AnswerCharge&) = delete;

  // Gives back what is counted and counts for `holder` from here on.
  void set_holder(std::string holder);
  const std::string& holder() const { return holder_; }
  // Counts `bytes` more. False when they are more than kFreeAnswerBytes and the budget could not
  // pay them, or a holder without administrator's rights is past its share.
  bool charge(std::uint64_t bytes, bool administrator);
  // Counts `bytes` more as far as the budget pays, never refusing: for an answer that must go
  // whatever the budget holds (that of a statement that wrote).
  void count(std::uint64_t bytes) { (void)charge(bytes, true); }
  // Gives back everything counted (the bytes went to the socket, or were dropped).
  void reset();
  std::uint64_t held() const { return answers_.held(); }

 private:
  std::string holder_;
  RequestCharge answers_{RequestBudget::answers()};
  // What of answers_ is counted in the holder's share (answer_shares).
  std::uint64_t shared_ = 0;
};

// The logged-on sessions of every user, with the way to end each. Thread-safe.
class LiveSessions {
 public:
  // The process's registry.
  static LiveSessions& instance();

  LiveSessions();
  ~LiveSessions();
  LiveSessions(const LiveSessions&) = delete;
  LiveSessions& operator=(const LiveSessions&) = delete;

  struct Entry;
  // A session of `user` while it lives: `end` is called (on the thread that ends the user, once)
  // to end it; it must be safe to call from any thread, also while the session itself goes away.
  class Session {
   public:
    Session() = default;
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { reset(); }
    // The session goes out of the registry.
    void reset();
    bool registered() const { return entry_ != nullptr; }

   private:
    friend class LiveSessions;
    Session(LiveSessions* owner, Entry* entry) : owner_(owner), entry_(entry) {}
    LiveSessions* owner_ = nullptr;
    Entry* entry_ = nullptr;
  };
  Session add(std::string_view user, std::function<void()> end);

  // What other parts keep for a user beside its sessions (a front end's open transactions): told
  // of every user that is ended while the watch lives.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { reset(); }
    void reset();

   private:
    friend class LiveSessions;
    Watch(LiveSessions* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    LiveSessions* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };
  Watch watch(std::function<void(const std::string&)> ended);

  // Ends every session of `user` but the one acting on this thread (see Acting), and tells the
  // watches. Answers how many sessions were ended.
  std::size_t end_user(std::string_view user);

  // Sessions registered now for `user`.
  std::size_t count(std::string_view user) const;

  // While it lives, the session whose request runs on this thread: a user who changes its own
  // password keeps the connection that asked for the change.
  class Acting {
   public:
    explicit Acting(const Session& session);
    ~Acting();
    Acting(const Acting&) = delete;
    Acting& operator=(const Acting&) = delete;

   private:
    const Entry* previous_;
  };

 private:
  void remove(Entry* entry);
  void unwatch(std::uint64_t id);

  mutable std::mutex mutex_;
  std::unordered_multimap<std::string, std::unique_ptr<Entry>> entries_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void(const std::string&)>>>>
      watches_;
  std::uint64_t next_watch_ = 1;
};

}  // namespace lumivale::server
