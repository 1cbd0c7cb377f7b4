// AuthCatalog: the server's users, each with a bcrypt password hash and a role, and the blob it
// is stored as inside the default database's file. A catalogue without users means that
// authentication is off. This class is not locked: the one catalogue the front ends share lives
// in a SharedAuthCatalog.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/auth/role.h"
#include "server/auth/user_record.h"

namespace lumivale::server::auth {

// SipHash-1-3 over the name with a key drawn per map from the OS random source, so that names
// chosen by clients cannot be crafted to collide.
struct UserNameHash {
  using is_transparent = void;
  UserNameHash();
  std::size_t operator()(std::string_view name) const;
  std::array<std::uint64_t, 2> key;
};

class AuthCatalog {
 public:
  // Empty, with fresh hash keys.
  AuthCatalog() = default;

  bool empty() const { return users_.empty(); }
  std::size_t size() const { return users_.size(); }

  // The record stored under exactly `name`, or null; valid until the catalogue changes.
  const UserRecord* find(std::string_view name) const;

  // (name, role) of every user, ascending by name compared byte by byte.
  std::vector<std::pair<std::string, Role>> list_users() const;

  // The record of `name` when `password` matches its stored hash, else null. Costs one bcrypt at
  // the stored cost, or one at cost 12 for an unknown name or a malformed hash, so the time
  // taken does not tell whether the name exists.
  const UserRecord* verify_password(std::string_view name, std::string_view password) const;

  // The blob: user count, then per user map key, name, hash (texts) and role (varint). An empty
  // catalogue is the single byte 00.
  std::vector<std::uint8_t> to_bytes() const;
  // Decodes a blob into a new catalogue (later repeats of a key replace earlier ones; bytes after
  // the last entry are ignored). Throws AuthError Deserialization, "auth catalog deserialization
  // error: <fault>"; nothing is allocated for counts or lengths the bytes cannot hold.
  static AuthCatalog from_bytes(std::span<const std::uint8_t> bytes);
  // The catalogue a database file holds: none stored (no bytes) is the empty catalogue; anything
  // stored is decoded with from_bytes, whose errors propagate, never turning into "no users".
  static AuthCatalog from_stored(std::span<const std::uint8_t> stored);

  // Hash `password` at cost 12 and add the user; AuthError UserExists ("user 'x' already
  // exists") or Bcrypt ("bcrypt error: ...") leave the catalogue as it was.
  void add_user(std::string_view name, std::string_view password, Role role);
  // Replaces the password (hashed first) and/or the role; AuthError NoSuchUser ("user 'x' does
  // not exist") or Bcrypt leave the catalogue as it was.
  void update_user(std::string_view name, std::optional<std::string_view> password,
                   std::optional<Role> role);
  // AuthError NoSuchUser when there is no such user.
  void remove_user(std::string_view name);

  // The changing operations on a hash computed beforehand, so that a locked caller can hash
  // outside its lock. Same errors as above, checked here.
  void add_hashed_user(std::string_view name, std::string password_hash, Role role);
  void update_hashed_user(std::string_view name, std::optional<std::string> password_hash,
                          std::optional<Role> role);

  // How many users hold `role`.
  std::size_t count_role(Role role) const;
  // Puts `record` under `name`, replacing whatever is there: undoes a change exactly.
  void restore(std::string_view name, UserRecord record);

  // Whether `password` matches `record` (null: an unknown name), spending one bcrypt either way.
  static bool check_password(const UserRecord* record, std::string_view password);

 private:
  std::unordered_map<std::string, UserRecord, UserNameHash, std::equal_to<>> users_;
};

}  // namespace lumivale::server::auth
