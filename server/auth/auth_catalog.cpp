#include "server/auth/auth_catalog.h"

#include <algorithm>
#include <bit>

#include "platform/random.h"
#include "server/auth/auth_error.h"
#include "server/auth/bcrypt.h"
#include "server/auth/catalog_blob.h"

namespace lumivale::server::auth {

namespace {

// About 1 MiB of records: a count read from a blob is never trusted beyond this for reserving.
constexpr std::uint64_t kMaxReserve = 13'107;
// The smallest entry: three empty texts and a role, one byte each.
constexpr std::uint64_t kMinEntryBytes = 4;

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

std::uint64_t siphash13(const std::array<std::uint64_t, 2>& key, std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ key[0];
  std::uint64_t v1 = 0x646f72616e646f6dull ^ key[1];
  std::uint64_t v2 = 0x6c7967656e657261ull ^ key[0];
  std::uint64_t v3 = 0x7465646279746573ull ^ key[1];
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  const std::size_t full = n & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le64(p + i);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = std::uint64_t{n & 0xFF} << 56;
  for (std::size_t i = full; i < n; ++i) last |= std::uint64_t{p[i]} << (8 * (i - full));
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

[[noreturn]] void user_exists(std::string_view name) {
  throw AuthError(AuthError::Kind::UserExists, "user '" + std::string(name) + "' already exists");
}

[[noreturn]] void no_such_user(std::string_view name) {
  throw AuthError(AuthError::Kind::NoSuchUser, "user '" + std::string(name) + "' does not exist");
}

}  // namespace

UserNameHash::UserNameHash() : key{platform::os_random_u64(), platform::os_random_u64()} {}

std::size_t UserNameHash::operator()(std::string_view name) const {
  return static_cast<std::size_t>(siphash13(key, name));
}

const UserRecord* AuthCatalog::find(std::string_view name) const {
  auto it = users_.find(name);
  return it == users_.end() ? nullptr : &it->second;
}

std::vector<std::pair<std::string, Role>> AuthCatalog::list_users() const {
  std::vector<std::pair<std::string, Role>> unsorted;
  unsorted.reserve(users_.size());
  for (const auto& [key, record] : users_) unsorted.emplace_back(record.username, record.role);
  // Sorted as (first eight bytes big-endian, index) pairs: most comparisons are one integer
  // compare, and only equal prefixes compare the whole names (as unsigned bytes, like memcmp).
  struct Key {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  std::vector<Key> keys(unsorted.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    const std::string& name = unsorted[i].first;
    std::uint64_t prefix = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      prefix = (prefix << 8) | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
    }
    keys[i] = {prefix, i};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return unsorted[a.index].first < unsorted[b.index].first;
  });
  std::vector<std::uint32_t> order;
  order.reserve(keys.size());
  for (const Key& k : keys) order.push_back(k.index);
  std::vector<std::pair<std::string, Role>> out;
  out.reserve(order.size());
  for (std::uint32_t i : order) out.push_back(std::move(unsorted[i]));
  return out;
}

bool AuthCatalog::check_password(const UserRecord* record, std::string_view password) {
  if (record == nullptr || !is_bcrypt_hash(record->password_hash)) {
    bcrypt_spend_dummy(password);
    return false;
  }
  return bcrypt_verify(password, record->password_hash);
}

const UserRecord* AuthCatalog::verify_password(std::string_view name,
                                               std::string_view password) const {
  const UserRecord* record = find(name);
  return check_password(record, password) ? record : nullptr;
}

std::vector<std::uint8_t> AuthCatalog::to_bytes() const {
  BlobWriter w;
  std::size_t size = BlobWriter::varint_size(users_.size());
  for (const auto& [key, record] : users_) {
    for (std::size_t len : {key.size(), record.username.size(), record.password_hash.size()}) {
      size += BlobWriter::varint_size(len) + len;
    }
    size += 1;
  }
  w.reserve(size);
  w.put_varint(users_.size());
  for (const auto& [key, record] : users_) {
    w.put_text(key);
    w.put_text(record.username);
    w.put_text(record.password_hash);
    w.put_varint(record.role.byte());
  }
  return w.take();
}

AuthCatalog AuthCatalog::from_bytes(std::span<const std::uint8_t> bytes) {
  try {
    BlobReader r(bytes);
    const std::uint64_t count = r.get_varint64();
    AuthCatalog catalog;
    catalog.users_.reserve(
        static_cast<std::size_t>(std::min({count, kMaxReserve, r.remaining() / kMinEntryBytes})));
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string key = r.get_text("map key");
      UserRecord record;
      record.username = r.get_text("user name");
      record.password_hash = r.get_text("password hash");
      const std::size_t role_at = r.position();
      const std::uint32_t role = r.get_varint32();
      auto parsed = Role::from_byte(role);
      if (!parsed) {
        throw BlobError("role " + std::to_string(role) + " out of range for user '" +
                        record.username + "' at byte " + std::to_string(role_at));
      }
      record.role = *parsed;
      catalog.users_.insert_or_assign(std::move(key), std::move(record));
    }
    return catalog;
  } catch (const BlobError& e) {
    throw AuthError(AuthError::Kind::Deserialization,
                    std::string("auth catalog deserialization error: ") + e.what());
  }
}

AuthCatalog AuthCatalog::from_stored(std::span<const std::uint8_t> stored) {
  return stored.empty() ? AuthCatalog() : from_bytes(stored);
}

void AuthCatalog::add_user(std::string_view name, std::string_view password, Role role) {
  if (find(name)) user_exists(name);
  add_hashed_user(name, bcrypt_hash_password(password), role);
}

void AuthCatalog::update_user(std::string_view name, std::optional<std::string_view> password,
                              std::optional<Role> role) {
  if (!find(name)) no_such_user(name);
  std::optional<std::string> hash;
  if (password) hash = bcrypt_hash_password(*password);
  update_hashed_user(name, std::move(hash), role);
}

void AuthCatalog::remove_user(std::string_view name) {
  auto it = users_.find(name);
  if (it == users_.end()) no_such_user(name);
  users_.erase(it);
}

void AuthCatalog::add_hashed_user(std::string_view name, std::string password_hash, Role role) {
  if (find(name)) user_exists(name);
  std::string key(name);
  users_.emplace(std::move(key), UserRecord{std::string(name), std::move(password_hash), role});
}

void AuthCatalog::update_hashed_user(std::string_view name,
                                     std::optional<std::string> password_hash,
                                     std::optional<Role> role) {
  auto it = users_.find(name);
  if (it == users_.end()) no_such_user(name);
  if (password_hash) it->second.password_hash = std::move(*password_hash);
  if (role) it->second.role = *role;
}

std::size_t AuthCatalog::count_role(Role role) const {
  std::size_t n = 0;
  for (const auto& [key, record] : users_) n += record.role == role ? 1 : 0;
  return n;
}

void AuthCatalog::restore(std::string_view name, UserRecord record) {
  users_.insert_or_assign(std::string(name), std::move(record));
}

}  // namespace lumivale::server::auth
