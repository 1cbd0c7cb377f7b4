// Password hashing with bcrypt through the system's crypt library: new hashes are "$2b$" at cost
// 12 with a salt from the OS random source; stored hashes written by other bcrypt programs
// ($2a$, $2x$, $2y$) are checked as they are. Passwords never appear in an error text.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::server::auth {

inline constexpr int kBcryptCost = 12;

// The 60-character hash of `password` at cost 12 ("$2b$12$" + 22 salt + 31 digest characters).
// bcrypt reads only the first 72 bytes. Throws AuthError Bcrypt ("bcrypt error: <reason>") when
// the random source or the crypt library fails, or when the password holds a NUL byte (the
// library would silently ignore everything after it). Hashes on a thread of low priority, so
// logons (bcrypt_verify on the caller's thread) keep their share of the processors meanwhile.
std::string bcrypt_hash_password(std::string_view password);
// As above at another cost (4 to 31); for tests and benchmarks, which cannot wait for cost 12.
std::string bcrypt_hash_password(std::string_view password, int cost);

// Whether `hash` is a well-formed bcrypt text: 60 ASCII bytes, "$" at 0, 3 and 6, version 2a,
// 2b, 2x or 2y, a cost of 4 to 31 in two digits (a "+" may stand for the first), and salt and
// digest in bcrypt's base-64 alphabet.
bool is_bcrypt_hash(std::string_view hash);

// True when `password` hashes to `hash` at the hash's own cost and salt; the digests are compared
// in constant time. False, and silent, for a malformed hash, a password with a NUL byte or any
// failure of the library.
bool bcrypt_verify(std::string_view password, std::string_view hash);

// Spends one cost-12 bcrypt on a fixed hash and throws the result away, so that a login with an
// unknown name takes as long as one with a known name.
void bcrypt_spend_dummy(std::string_view password);

}  // namespace lumivale::server::auth
