// bcrypt through the crypt library: public known answers for the $2a$, $2b$, $2x$ and $2y$
// prefixes, the 72-byte cut, the format check that runs before any hashing, and new hashes.
#include "server/auth/bcrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/auth/auth_error.h"

namespace lumivale::server::auth {
namespace {

struct KnownAnswer {
  const char* hash;
  std::string password;
};

// Vectors published with the OpenBSD and Openwall bcrypt implementations.
const std::vector<KnownAnswer> kKnownAnswers = {
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
    {"$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"},
    {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
    {"$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui",
     "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are "
     "ignored"},
    {"$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
    {"$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
    {"$2y$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy", ""},
    // $2x$ keeps its historical meaning; it differs only for passwords with 8-bit bytes.
    {"$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
    // A "+" in place of the cost's first digit reads as cost 5.
    {"$2a$+5$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
};

TEST(bcrypt, known_answers_verify_and_wrong_passwords_do_not) {
  for (const auto& v : kKnownAnswers) {
    EXPECT_TRUE(is_bcrypt_hash(v.hash)) << v.hash;
    EXPECT_TRUE(bcrypt_verify(v.password, v.hash)) << v.hash;
    EXPECT_FALSE(bcrypt_verify("x" + v.password, v.hash)) << v.hash;
  }
  // One flipped digest character is a different digest.
  std::string flipped = kKnownAnswers[0].hash;
  flipped[40] = flipped[40] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(bcrypt_verify("U*U", flipped));
}

TEST(bcrypt, malformed_stored_hashes_never_match) {
  const std::string good = kKnownAnswers[0].hash;  // U*U
  auto with = [&](std::size_t pos, char c) {
    std::string h = good;
    h[pos] = c;
    return h;
  };
  const std::vector<std::string> bad = {
      good.substr(0, 59),               // 59 characters
      good + ".",                       // 61 characters
      good.substr(0, 59) + "\xC3",      // non-ASCII byte, 60 bytes
      with(0, '#'),                     // no "$" at 0
      with(3, 'x'),                     // no "$" at 3
      with(6, 'x'),                     // no "$" at 6
      with(1, '3'),                     // version 3a
      with(2, 'c'),                     // version 2c
      with(4, '0').replace(5, 1, "3"),  // cost 03
      with(4, '3').replace(5, 1, "2"),  // cost 32
      with(4, 'x'),                     // cost not a number
      with(10, '!'),                    // salt outside the alphabet
      with(50, '$'),                    // digest outside the alphabet
      "",
  };
  for (const auto& h : bad) {
    EXPECT_FALSE(is_bcrypt_hash(h)) << h;
    EXPECT_FALSE(bcrypt_verify("U*U", h)) << h;
  }
}

TEST(bcrypt, only_the_first_72_bytes_count) {
  const std::string first72(72, 'p');
  const std::string hash = bcrypt_hash_password(first72 + "A", 4);
  EXPECT_TRUE(bcrypt_verify(first72 + "A", hash));
  EXPECT_TRUE(bcrypt_verify(first72 + "B", hash));
  EXPECT_TRUE(bcrypt_verify(first72, hash));
  EXPECT_FALSE(bcrypt_verify(first72.substr(0, 71), hash));
}

TEST(bcrypt, new_hashes_are_2b_cost_12_with_a_fresh_salt) {
  const std::string a = bcrypt_hash_password("Secret123");
  EXPECT_EQ(a.size(), 60u);
  EXPECT_EQ(a.substr(0, 7), "$2b$12$");
  EXPECT_TRUE(is_bcrypt_hash(a));
  EXPECT_TRUE(bcrypt_verify("Secret123", a));
  EXPECT_FALSE(bcrypt_verify("secret123", a));
  const std::string b = bcrypt_hash_password("Secret123", 4);
  EXPECT_EQ(b.substr(0, 7), "$2b$04$");
  EXPECT_NE(a.substr(7, 22), b.substr(7, 22));
}

// The library stops at a NUL byte, which would make "ab\0c" and "ab" the same password.
TEST(bcrypt, passwords_with_a_nul_byte_are_refused_and_never_match) {
  const std::string with_nul("ab\0cd", 5);
  try {
    bcrypt_hash_password(with_nul, 4);
    FAIL() << "hashing a password with a NUL byte must fail";
  } catch (const AuthError& e) {
    EXPECT_EQ(e.kind(), AuthError::Kind::Bcrypt);
    EXPECT_STREQ(e.what(), "bcrypt error: password contains a NUL byte");
  }
  const std::string hash = bcrypt_hash_password("ab", 4);
  EXPECT_TRUE(bcrypt_verify("ab", hash));
  EXPECT_FALSE(bcrypt_verify(with_nul, hash));
}

}  // namespace
}  // namespace lumivale::server::auth
