#include "server/auth/shared_auth_catalog.h"

#include "server/auth/bcrypt.h"
#include "server/auth/remote_peers.h"

namespace lumivale::server::auth {

bool SharedAuthCatalog::auth_enabled() const {
  std::shared_lock lock(mutex_);
  return !catalog_.empty();
}

std::size_t SharedAuthCatalog::user_count() const {
  std::shared_lock lock(mutex_);
  return catalog_.size();
}

std::optional<UserRecord> SharedAuthCatalog::verify_password(std::string_view name,
                                                             std::string_view password) const {
  std::optional<UserRecord> record;
  {
    std::shared_lock lock(mutex_);
    if (const UserRecord* found = catalog_.find(name)) record = *found;
  }
  if (!AuthCatalog::check_password(record ? &*record : nullptr, password)) return std::nullopt;
  return record;
}

SharedAuthCatalog::LogIn SharedAuthCatalog::log_in(std::string_view name, std::string_view password,
                                                   std::string_view peer) {
  const std::string_view address = peer_host(peer);
  if (!backoff_.admit(name, address)) return LogIn{std::nullopt, true};
  std::optional<UserRecord> record = verify_password(name, password);
  if (record) {
    backoff_.record_success(name, address);
  } else {
    backoff_.record_failure(name, address);
  }
  return LogIn{std::move(record), false};
}

std::optional<Role> SharedAuthCatalog::current_role(std::string_view user) const {
  std::shared_lock lock(mutex_);
  const UserRecord* found = catalog_.find(user);
  if (!found) return std::nullopt;
  return found->role;
}

std::vector<std::pair<std::string, Role>> SharedAuthCatalog::list_users() const {
  std::shared_lock lock(mutex_);
  return catalog_.list_users();
}

std::vector<std::uint8_t> SharedAuthCatalog::to_bytes() const {
  std::shared_lock lock(mutex_);
  return catalog_.to_bytes();
}

std::vector<std::uint8_t> SharedAuthCatalog::bytes_to_store() const {
  std::shared_lock lock(mutex_);
  if (catalog_.empty()) return {};
  return catalog_.to_bytes();
}

void SharedAuthCatalog::add_user(std::string_view name, std::string_view password, Role role) {
  std::string hash = bcrypt_hash_password(password);
  std::unique_lock lock(mutex_);
  catalog_.add_hashed_user(name, std::move(hash), role);
}

void SharedAuthCatalog::update_user(std::string_view name, std::optional<std::string_view> password,
                                    std::optional<Role> role) {
  std::optional<std::string> hash;
  if (password) hash = bcrypt_hash_password(*password);
  std::unique_lock lock(mutex_);
  catalog_.update_hashed_user(name, std::move(hash), role);
}

void SharedAuthCatalog::remove_user(std::string_view name) {
  std::unique_lock lock(mutex_);
  catalog_.remove_user(name);
}

}  // namespace lumivale::server::auth
