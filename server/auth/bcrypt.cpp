#include "server/auth/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "platform/random.h"
#include "platform/thread.h"
#include "server/auth/auth_error.h"

namespace lumivale::server::auth {

namespace {

constexpr std::size_t kHashSize = 60;
constexpr std::size_t kSaltStart = 7;
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kDigestStart = kSaltStart + kSaltChars;  // 29
constexpr std::size_t kDigestChars = 31;
constexpr std::size_t kDigestBytes = 23;
constexpr std::size_t kSaltBytes = 16;

// A real cost-12 hash of a password nobody uses: the dummy check must cost what a real one does.
constexpr std::string_view kDummyHash =
    "$2b$12$NfwSkOXGqFQxb/kcdjXeyeFpv36p8qn9C5qLTpJMGhcp6W4sRZSZu";

// bcrypt's base-64 alphabet ("./A-Za-z0-9"), as the value of each character or -1.
int alphabet_value(unsigned char c) {
  if (c == '.') return 0;
  if (c == '/') return 1;
  if (c >= 'A' && c <= 'Z') return 2 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 28 + (c - 'a');
  if (c >= '0' && c <= '9') return 54 + (c - '0');
  return -1;
}

// Decodes `text` into `out.size()` bytes; false on a character outside the alphabet.
bool decode_base64(std::string_view text, std::span<unsigned char> out) {
  std::size_t o = 0;
  std::size_t i = 0;
  auto next = [&](int& v) {
    if (i >= text.size()) return false;
    v = alphabet_value(static_cast<unsigned char>(text[i++]));
    return v >= 0;
  };
  while (o < out.size()) {
    int c1, c2, c3, c4;
    if (!next(c1) || !next(c2)) return false;
    out[o++] = static_cast<unsigned char>((c1 << 2) | ((c2 & 0x30) >> 4));
    if (o == out.size()) break;
    if (!next(c3)) return false;
    out[o++] = static_cast<unsigned char>(((c2 & 0x0f) << 4) | ((c3 & 0x3c) >> 2));
    if (o == out.size()) break;
    if (!next(c4)) return false;
    out[o++] = static_cast<unsigned char>(((c3 & 0x03) << 6) | c4);
  }
  return true;
}

// The cost of a well-formed hash text, else none.
std::optional<int> parse_cost(std::string_view hash) {
  const char tens = hash[4];
  const char ones = hash[5];
  if (ones < '0' || ones > '9') return std::nullopt;
  int cost = ones - '0';
  if (tens >= '0' && tens <= '9') {
    cost += 10 * (tens - '0');
  } else if (tens != '+') {
    return std::nullopt;
  }
  if (cost < 4 || cost > 31) return std::nullopt;
  return cost;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

[[noreturn]] void fail(const std::string& reason) {
  throw AuthError(AuthError::Kind::Bcrypt, "bcrypt error: " + reason);
}

// crypt_rn over `setting`; the 60-character result or none. The password must hold no NUL.
std::optional<std::string> run_crypt(std::string_view password, const std::string& setting,
                                     int* error = nullptr) {
  auto data = std::make_unique<crypt_data>();
  const std::string key(password);
  errno = 0;
  const char* out = crypt_rn(key.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*' || std::strlen(out) != kHashSize) {
    if (error) *error = errno != 0 ? errno : EINVAL;
    return std::nullopt;
  }
  return std::string(out);
}

}  // namespace

std::string bcrypt_hash_password(std::string_view password) {
  return bcrypt_hash_password(password, kBcryptCost);
}

std::string bcrypt_hash_password(std::string_view password, int cost) {
  if (has_nul(password)) fail("password contains a NUL byte");
  if (cost < 4 || cost > 31) fail("cost " + std::to_string(cost) + " out of range");
  std::array<std::byte, kSaltBytes> salt{};
  try {
    platform::os_random_bytes(salt);
  } catch (const std::system_error& e) {
    fail(e.what());
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  errno = 0;
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost),
                       reinterpret_cast<const char*>(salt.data()), static_cast<int>(salt.size()),
                       setting.data(), static_cast<int>(setting.size())) == nullptr) {
    fail(std::generic_category().message(errno != 0 ? errno : EINVAL));
  }
  int error = 0;
  std::optional<std::string> hash;
  // A new hash is made for a user change, never for a logon: it runs at low priority so that
  // logons checking passwords meanwhile keep their share of the processors.
  platform::run_at_low_priority([&] { hash = run_crypt(password, setting.data(), &error); });
  if (!hash) fail(std::generic_category().message(error));
  return *std::move(hash);
}

bool is_bcrypt_hash(std::string_view hash) {
  if (hash.size() != kHashSize) return false;
  for (char c : hash) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  if (hash[0] != '$' || hash[3] != '$' || hash[6] != '$') return false;
  if (hash[1] != '2') return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'x' && hash[2] != 'y') return false;
  if (!parse_cost(hash)) return false;
  for (std::size_t i = kSaltStart; i < kHashSize; ++i) {
    if (alphabet_value(static_cast<unsigned char>(hash[i])) < 0) return false;
  }
  return true;
}

bool bcrypt_verify(std::string_view password, std::string_view hash) {
  if (!is_bcrypt_hash(hash) || has_nul(password)) return false;
  // The library wants the cost as two digits; the "+" form is rewritten.
  const int cost = *parse_cost(hash);
  std::string setting = "$2";
  setting += hash[2];
  setting += '$';
  setting += static_cast<char>('0' + cost / 10);
  setting += static_cast<char>('0' + cost % 10);
  setting += '$';
  setting += hash.substr(kSaltStart, kSaltChars);
  auto computed = run_crypt(password, setting);
  if (!computed) return false;

  std::array<unsigned char, kDigestBytes> want{};
  std::array<unsigned char, kDigestBytes> got{};
  if (!decode_base64(hash.substr(kDigestStart, kDigestChars), want)) return false;
  if (!decode_base64(std::string_view(*computed).substr(kDigestStart, kDigestChars), got)) {
    return false;
  }
  return CRYPTO_memcmp(want.data(), got.data(), kDigestBytes) == 0;
}

void bcrypt_spend_dummy(std::string_view password) {
  const std::size_t nul = password.find('\0');
  (void)bcrypt_verify(password.substr(0, nul), kDummyHash);
}

}  // namespace lumivale::server::auth
