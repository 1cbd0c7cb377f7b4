// The back-off of failed log-ins, on a clock the test moves: five failures are free, then one
// check per spacing for the failing address or name from any address; an address the user logged
// in from lately is never held back by others' failures, and the back-off ends a window after the
// last failure.
#include "server/auth/login_backoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/auth/shared_auth_catalog.h"

namespace lumivale::server::auth {
namespace {

using Clock = LoginBackoff::Clock;
using std::chrono::milliseconds;

// One attempt: who, from where, how long after the previous one, whether it fails its check
// when admitted, and whether it should be admitted.
struct Attempt {
  const char* user;
  const char* address;
  int after_ms;
  bool fails;
  bool admitted;
};

void play(const char* what, const std::vector<Attempt>& attempts) {
  SCOPED_TRACE(what);
  LoginBackoff backoff;
  Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const Attempt& a = attempts[i];
    now += milliseconds(a.after_ms);
    const bool admitted = backoff.admit(a.user, a.address, now);
    EXPECT_EQ(admitted, a.admitted) << "attempt " << i << " " << a.user << "@" << a.address;
    if (admitted && a.fails) backoff.record_failure(a.user, a.address, now);
  }
}

// Five failures of `user` from `address`, 10 ms apart.
std::vector<Attempt> five_failures(const char* user, const char* address) {
  return std::vector<Attempt>(5, Attempt{user, address, 10, true, true});
}

std::vector<Attempt> then(std::vector<Attempt> a, const std::vector<Attempt>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LoginBackoff, HoldsBackTheFailingAddressAndNameOnly) {
  play("the sixth attempt waits for the spacing",
       then(five_failures("bob", "10.0.0.1"), {{"bob", "10.0.0.1", 10, true, false},
                                               {"bob", "10.0.0.1", 100, true, false},
                                               {"bob", "10.0.0.1", 200, true, true},
                                               {"bob", "10.0.0.1", 100, true, false},
                                               {"bob", "10.0.0.1", 250, true, true}}));
  play("a right password from the guessing address waits as well",
       then(five_failures("bob", "10.0.0.1"), {{"bob", "10.0.0.1", 10, false, false}}));
  play("an address the name has not logged in from meets the name's back-off",
       then(five_failures("bob", "10.0.0.1"),
            {{"bob", "10.0.0.2", 1, false, false}, {"bob", "10.0.0.3", 300, false, true}}));
  play("the address backs off for every name it tries",
       then(five_failures("bob", "10.0.0.1"), {{"carol", "10.0.0.1", 10, true, false}}));
  play("guesses at one name from many addresses: every new address meets the name's back-off",
       {{"bob", "10.0.0.1", 10, true, true},
        {"bob", "10.0.0.2", 10, true, true},
        {"bob", "10.0.0.3", 10, true, true},
        {"bob", "10.0.0.4", 10, true, true},
        {"bob", "10.0.0.5", 10, true, true},
        {"bob", "10.0.0.1", 10, true, false},
        {"bob", "10.0.0.6", 10, true, false},
        {"bob", "10.0.0.7", 10, true, false},
        {"bob", "10.0.0.8", 300, true, true},
        {"bob", "10.0.0.9", 10, true, false}});
  play("four failures are no back-off", {{"bob", "10.0.0.1", 10, true, true},
                                         {"bob", "10.0.0.1", 10, true, true},
                                         {"bob", "10.0.0.1", 10, true, true},
                                         {"bob", "10.0.0.1", 10, true, true},
                                         {"bob", "10.0.0.1", 10, false, true}});
  play("failures spread over more than the window are no back-off",
       {{"bob", "10.0.0.1", 0, true, true},
        {"bob", "10.0.0.1", 20'000, true, true},
        {"bob", "10.0.0.1", 20'000, true, true},
        {"bob", "10.0.0.1", 20'000, true, true},
        {"bob", "10.0.0.1", 20'001, true, true},
        {"bob", "10.0.0.1", 10, true, true}});
  play("the back-off ends a window after the last failure",
       then(five_failures("bob", "10.0.0.1"),
            {{"bob", "10.0.0.1", 60'000, false, true}, {"bob", "10.0.0.1", 1, false, true}}));
}

TEST(LoginBackoff, TheUsersOwnAddressesPassTheNamesBackOff) {
  LoginBackoff backoff;
  Clock::time_point now = Clock::now();
  backoff.record_success("bob", "10.0.0.9", now);
  for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) {
    now += milliseconds(10);
    ASSERT_TRUE(backoff.admit("bob", "10.0.1." + std::to_string(i), now));
    backoff.record_failure("bob", "10.0.1." + std::to_string(i), now);
  }
  // Guessed at from everywhere: a place bob logged in from goes on at once, however often.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(backoff.admit("bob", "10.0.0.9", now + milliseconds(i)));
  EXPECT_FALSE(backoff.admit("bob", "10.0.0.8", now + milliseconds(3)));
  // Another user's log-in there is no pass for bob; bob's is for a day only.
  backoff.record_success("carol", "10.0.0.8", now);
  EXPECT_FALSE(backoff.admit("bob", "10.0.0.8", now + milliseconds(4)));
  backoff.record_success("bob", "10.0.0.7", now - LoginBackoff::kTrusted);
  EXPECT_FALSE(backoff.admit("bob", "10.0.0.7", now + milliseconds(5)));
}

TEST(LoginBackoff, GuessingFromManyAddressesRunsAtMostAFewChecksASecond) {
  LoginBackoff backoff;
  Clock::time_point now = Clock::now();
  int checked = 0;
  // A guesser that rotates over 250 source addresses, one attempt a millisecond for ten seconds.
  for (int ms = 0; ms < 10'000; ++ms, now += milliseconds(1)) {
    const std::string address = "10.1.0." + std::to_string(ms % 250);
    if (!backoff.admit("bob", address, now)) continue;
    ++checked;
    backoff.record_failure("bob", address, now);
  }
  EXPECT_GE(checked, 5);
  EXPECT_LE(checked, 5 + 10'000 / LoginBackoff::kSpacing.count());
}

TEST(LoginBackoff, GuessingRunsAtMostAFewChecksASecond) {
  LoginBackoff backoff;
  Clock::time_point now = Clock::now();
  int checked = 0;
  // A guesser that tries again every millisecond for ten seconds.
  for (int ms = 0; ms < 10'000; ++ms, now += milliseconds(1)) {
    if (!backoff.admit("bob", "10.0.0.1", now)) continue;
    ++checked;
    backoff.record_failure("bob", "10.0.0.1", now);
  }
  EXPECT_GE(checked, 5);
  EXPECT_LE(checked, 5 + 10'000 / LoginBackoff::kSpacing.count());
}

TEST(LoginBackoff, SharedCatalogueRefusesAHeldBackLogInUnchecked) {
  SharedAuthCatalog users;
  users.add_user("bob", "right-pw", Role::ADMIN);
  ASSERT_TRUE(users.log_in("bob", "right-pw", "[::1]:3999").record);
  for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) {
    const SharedAuthCatalog::LogIn login = users.log_in("bob", "wrong", "10.0.0.1:4000");
    EXPECT_FALSE(login.record);
    EXPECT_FALSE(login.held_back);
  }
  // The port is no part of the address: another connection of the same host is held back.
  const SharedAuthCatalog::LogIn held = users.log_in("bob", "right-pw", "10.0.0.1:4001");
  EXPECT_TRUE(held.held_back);
  EXPECT_FALSE(held.record);
  // An address bob never logged in from meets the name's back-off too; one he did goes on.
  EXPECT_TRUE(users.log_in("bob", "right-pw", "[::2]:4000").held_back);
  const SharedAuthCatalog::LogIn other = users.log_in("bob", "right-pw", "[::1]:4000");
  EXPECT_FALSE(other.held_back);
  ASSERT_TRUE(other.record);
  EXPECT_EQ(other.record->username, "bob");
}

}  // namespace
}  // namespace lumivale::server::auth
