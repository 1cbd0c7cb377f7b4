// The back-off of log-ins, shared by every front end that checks a secret (Bolt LOGON and HELLO,
// gRPC Basic credentials). After kFreeFailures failed
// log-ins within kWindow for one peer address, or for one user name from any addresses, a further
// attempt is let through to the check only once per kSpacing; an attempt that comes sooner is
// refused at once, unchecked, so a guesser gets at most a few checks a second however many
// connections and source addresses it uses, and no thread waits. An address from which the user
// logged in within kTrusted is never held back by the name's back-off (only by its own), so the
// user's usual places keep working while somebody guesses at the name elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumivale::server::auth {

inline constexpr std::string_view kLoginHeldBack =
    "too many failed log-ins: wait a moment before trying again";

class LoginBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::milliseconds kSpacing{300};
  static constexpr std::chrono::hours kTrusted{24};
  // Beyond this many remembered names and addresses, stale ones are forgotten first; a flood of
  // fresh names then goes unremembered (its address still backs off).
  static constexpr std::size_t kMaxKeys = 16384;

  // Whether an attempt for `user` from `address` (a host, without the port) may go on to the
  // password check now. A true answer takes the next slot of each back-off that applies.
  bool admit(std::string_view user, std::string_view address, Clock::time_point now = Clock::now());

  // Counts one failed password check for `user` from `address`.
  void record_failure(std::string_view user, std::string_view address,
                      Clock::time_point now = Clock::now());

  // Remembers that `user` logged in from `address`: for kTrusted the address passes the name's
  // back-off.
  void record_success(std::string_view user, std::string_view address,
                      Clock::time_point now = Clock::now());

  // Forgets the failures of `address`: for a secret shared by all its clients (the API key), an
  // address that presented it has shown it knows it, and its later requests are not held back
  // by its earlier mistakes. Not for passwords: knowing one user's says nothing of another's.
  void forgive_address(std::string_view address);

 private:
  struct Record {
    // The last kFreeFailures failure times, oldest first once the ring has wrapped.
    Clock::time_point failures[kFreeFailures] = {};
    int count = 0;  // failures stored, at most kFreeFailures
    int next = 0;   // where the next failure goes
    Clock::time_point last_admitted = {};
    Clock::time_point last_failure = {};

    // kFreeFailures failures within the window before `now`.
    bool backing_off(Clock::time_point now) const;
    bool failed_recently(Clock::time_point now) const;
  };
  using Map = std::unordered_map<std::string, Record>;

  // The record of `key` in `map`, made when there is room; null otherwise.
  Record* record_of(Map& map, std::string_view key, Clock::time_point now);
  void forget_stale(Map& map, Clock::time_point now);

  // Whether `user` logged in from `address` within kTrusted.
  bool trusted(std::string_view user, std::string_view address, Clock::time_point now) const;

  std::mutex mutex_;
  Map users_;
  Map addresses_;
  // The last successful log-in of each user name and address, keyed "user\naddress".
  std::unordered_map<std::string, Clock::time_point> successes_;
};

}  // namespace lumivale::server::auth
