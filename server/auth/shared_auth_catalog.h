// SharedAuthCatalog: the one user catalogue of a server process, behind a reader-writer lock and
// shared by reference count between the Bolt, HTTP and gRPC front ends and start-up. Password
// hashing and checking run outside the lock, so a slow bcrypt never holds up other logins or a
// per-statement role check.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/auth/auth_catalog.h"
#include "server/auth/login_backoff.h"

namespace lumivale::server::auth {

class SharedAuthCatalog {
 public:
  explicit SharedAuthCatalog(AuthCatalog catalog = {}) : catalog_(std::move(catalog)) {}
  static std::shared_ptr<SharedAuthCatalog> create(AuthCatalog catalog = {}) {
    return std::make_shared<SharedAuthCatalog>(std::move(catalog));
  }
  SharedAuthCatalog(const SharedAuthCatalog&) = delete;
  SharedAuthCatalog& operator=(const SharedAuthCatalog&) = delete;

  // Authentication is on exactly while the catalogue holds a user.
  bool auth_enabled() const;
  std::size_t user_count() const;

  // A copy of the user's record when the password matches, else none (see
  // AuthCatalog::verify_password for the time it takes).
  std::optional<UserRecord> verify_password(std::string_view name, std::string_view password) const;

  // A log-in of a client at `peer` ("ip:port", "[ipv6]:port" or a bare address): the password is
  // checked as verify_password does, under the back-off of failed log-ins (LoginBackoff); an
  // attempt it holds back is refused at once, unchecked. Every front end logs in through this.
  struct LogIn {
    std::optional<UserRecord> record;
    bool held_back = false;  // refused by the back-off: answer kLoginHeldBack
  };
  LogIn log_in(std::string_view name, std::string_view password, std::string_view peer);

  // The role stored for `user` now, or none when the user no longer exists. Front ends ask it
  // before every statement, so a role change or a removal takes effect at once.
  std::optional<Role> current_role(std::string_view user) const;

  std::vector<std::pair<std::string, Role>> list_users() const;

  // The blob of the catalogue as it is now, taken under the read lock. The caller writes it to
  // the database file after this returns, never while holding the lock.
  std::vector<std::uint8_t> to_bytes() const;
  // What shutdown stores with the default database: nothing when there are no users (the file
  // then keeps no catalogue record), else to_bytes().
  std::vector<std::uint8_t> bytes_to_store() const;

  // The changing operations of AuthCatalog, with the same errors. The password is hashed before
  // the write lock is taken; whether the name exists is decided under it.
  void add_user(std::string_view name, std::string_view password, Role role);
  void update_user(std::string_view name, std::optional<std::string_view> password,
                   std::optional<Role> role);
  void remove_user(std::string_view name);

  // Runs `fn(const AuthCatalog&)` under the read lock; what it returns must not refer into the
  // catalogue.
  template <typename F>
  auto read(F&& fn) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(fn)(static_cast<const AuthCatalog&>(catalog_));
  }
  // Runs `fn(AuthCatalog&)` under the write lock (start-up seeding, replacing the catalogue).
  template <typename F>
  auto write(F&& fn) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(fn)(catalog_);
  }

 private:
  mutable std::shared_mutex mutex_;
  AuthCatalog catalog_;
  LoginBackoff backoff_;
};

}  // namespace lumivale::server::auth
