// The back-off of password log-ins, shared by every front end that checks a user's password
// (Bolt LOGON and HELLO, gRPC Basic credentials). After kFreeFailures failed log-ins within
// kWindow for one peer address, or for one user name, a further attempt is let through to the
// password check only once per kSpacing; an attempt that comes sooner is refused at once,
// without a bcrypt, so a guesser gets at most a few checks a second however many connections it
// opens, and no thread waits. The user's own back-off applies only to attempts from an address
// that has failed itself within the window: a right password from a clean address is never held
// back by somebody else's guessing at the same name.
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
  // Beyond this many remembered names and addresses, stale ones are forgotten first; a flood of
  // fresh names then goes unremembered (its address still backs off).
  static constexpr std::size_t kMaxKeys = 16384;

  // Whether an attempt for `user` from `address` (a host, without the port) may go on to the
  // password check now. A true answer takes the next slot of each back-off that applies.
  bool admit(std::string_view user, std::string_view address, Clock::time_point now = Clock::now());

  // Counts one failed password check for `user` from `address`.
  void record_failure(std::string_view user, std::string_view address,
                      Clock::time_point now = Clock::now());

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

  std::mutex mutex_;
  Map users_;
  Map addresses_;
};

}  // namespace lumivale::server::auth
