#include "server/auth/catalog_changes.h"

#include <functional>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/storage/database.h"
#include "libraries/owner_release.h"
#include "server/auth/auth_error.h"
#include "server/auth/bcrypt.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/log.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/user_shares.h"

namespace lumivale::server::auth {

namespace {

constexpr std::string_view kPersistFailed = "failed to persist auth catalog: ";

// Taken from the change to the end of its file write: the file then never ends older than the
// last change, and a failed write can put back exactly what the change replaced.
std::mutex& change_mutex() {
  static std::mutex m;
  return m;
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& write_failure_hook() {
  static std::optional<std::string> reason;
  return reason;
}

spdlog::logger& auth_log() { return logger("lumivale_server::auth"); }

[[noreturn]] void refuse(ChangeRefusal kind, std::string message) {
  throw CatalogChangeError(kind, message);
}

[[noreturn]] void refuse(const AuthError& e) {
  switch (e.kind()) {
    case AuthError::Kind::UserExists:
      refuse(ChangeRefusal::UserExists, e.what());
    case AuthError::Kind::NoSuchUser:
      refuse(ChangeRefusal::NoSuchUser, e.what());
    case AuthError::Kind::Bcrypt:
    case AuthError::Kind::Deserialization:
      break;
  }
  refuse(ChangeRefusal::Bcrypt, e.what());
}

std::string quoted_user(std::string_view name) { return "user '" + std::string(name) + "'"; }

void check_add(const AuthCatalog& a, std::string_view name, Role role) {
  if (a.find(name)) refuse(ChangeRefusal::UserExists, quoted_user(name) + " already exists");
  if (a.empty() && role != Role::ADMIN) {
    refuse(ChangeRefusal::FirstNotAdmin, "the first user must be an administrator");
  }
}

// The record of `name` when it may take `role` (none: keeps its own), else the refusal.
const UserRecord& check_update(const AuthCatalog& a, std::string_view name,
                               std::optional<Role> role) {
  const UserRecord* record = a.find(name);
  if (!record) refuse(ChangeRefusal::NoSuchUser, quoted_user(name) + " does not exist");
  if (role && *role != Role::ADMIN && record->role == Role::ADMIN &&
      a.count_role(Role::ADMIN) == 1) {
    refuse(ChangeRefusal::LastAdmin,
           "cannot remove the last admin user '" + std::string(name) + "'");
  }
  return *record;
}

const UserRecord& check_remove(const AuthCatalog& a, std::string_view name) {
  const UserRecord& record = check_update(a, name, Role::READER);
  if (a.size() == 1) {
    refuse(ChangeRefusal::LastUser,
           "cannot delete the last user: authentication would be switched off");
  }
  return record;
}

std::string hash_password(std::string_view password) {
  try {
    return bcrypt_hash_password(password);
  } catch (const AuthError& e) {
    refuse(e);
  }
}

std::optional<std::string> injected_write_failure() {
  std::lock_guard lock(hook_mutex());
  return write_failure_hook();
}

// Writes the catalogue into the default database's file; the caller holds the change lock.
void write_catalogue_file(const CatalogTarget& t) {
  if (!t.registry) return;
  std::shared_ptr<registry::DatabaseHandle> handle = t.registry->default_database();
  core::Database* file = handle ? handle->database() : nullptr;
  if (!file) return;
  if (std::optional<std::string> reason = injected_write_failure()) {
    refuse(ChangeRefusal::NotPersisted, std::string(kPersistFailed) + *reason);
  }
  try {
    std::vector<std::uint8_t> bytes = t.catalog->to_bytes();
    if (!t.write_wait) {
      file->write_user_catalogue(std::move(bytes));
      return;
    }
    const auto deadline = core::WriterLock::Clock::now() + *t.write_wait;
    if (!file->write_user_catalogue_until(std::move(bytes), deadline)) {
      refuse(ChangeRefusal::NotPersisted,
             std::string(kPersistFailed) + "timed out waiting for the default database's writer");
    }
  } catch (const CatalogChangeError&) {
    throw;
  } catch (const std::exception& e) {
    refuse(ChangeRefusal::NotPersisted, std::string(kPersistFailed) + e.what());
  }
}

using Undo = std::function<void(AuthCatalog&)>;

// Applies `apply` (which checks under the write lock and returns how to undo itself), then writes
// the file; a failed write undoes the change and is reported. With `ends`, that user's sessions
// end once the change is in force, before the file is written: a transaction of theirs that
// holds the default database's writer lock goes first, so the write never waits for it (and a
// write that fails after all leaves the user as it was, its sessions ended). With `releases`,
// what that name owns goes to the administrators once the change is stored, before the lock is
// let go: a user who takes the name next never finds it theirs.
template <class Apply>
void change(const CatalogTarget& t, Apply apply, std::optional<std::string_view> ends = {},
            std::optional<std::string_view> releases = {}) {
  std::lock_guard lock(change_mutex());
  Undo undo = t.catalog->write(apply);
  if (ends) LiveSessions::instance().end_user(*ends);
  try {
    write_catalogue_file(t);
  } catch (const CatalogChangeError& e) {
    t.catalog->write(undo);
    auth_log().error("{}", e.what());
    throw;
  }
  if (releases) libraries::release_owned_by(*releases);
}

}  // namespace

void add_user(const CatalogTarget& t, std::string_view name, std::string_view password, Role role) {
  if (name.empty()) refuse(ChangeRefusal::EmptyName, "username must not be empty");
  if (password.empty()) refuse(ChangeRefusal::EmptyPassword, "password must not be empty");
  // A taken name is refused before the hash is paid for; the check is repeated under the lock.
  t.catalog->read([&](const AuthCatalog& a) { check_add(a, name, role); });
  std::string hash = hash_password(password);
  change(
      t,
      [&](AuthCatalog& a) -> Undo {
        check_add(a, name, role);
        a.add_hashed_user(name, std::move(hash), role);
        return [key = std::string(name)](AuthCatalog& c) { c.remove_user(key); };
      },
      std::nullopt,
      // Anything still under the name is an earlier user's (a model file read at start-up).
      name);
}

void update_user(const CatalogTarget& t, std::string_view name,
                 std::optional<std::string_view> password, std::optional<Role> role) {
  if (password && password->empty()) {
    refuse(ChangeRefusal::EmptyPassword, "password must not be empty");
  }
  t.catalog->read([&](const AuthCatalog& a) { check_update(a, name, role); });
  std::optional<std::string> hash;
  if (password) hash = hash_password(*password);
  change(
      t,
      [&](AuthCatalog& a) -> Undo {
        UserRecord before = check_update(a, name, role);
        a.update_hashed_user(name, std::move(hash), role);
        return [key = std::string(name), before = std::move(before)](AuthCatalog& c) {
          c.restore(key, before);
        };
      },
      // Whoever logged on with the old password is logged on no more.
      password ? std::optional<std::string_view>(name) : std::nullopt);
}

void remove_user(const CatalogTarget& t, std::string_view name) {
  change(
      t,
      [&](AuthCatalog& a) -> Undo {
        UserRecord before = check_remove(a, name);
        a.remove_user(name);
        return [key = std::string(name), before = std::move(before)](AuthCatalog& c) {
          c.restore(key, before);
        };
      },
      // Its connections, calls and transactions end on every front end.
      name, name);
}

std::unique_lock<std::mutex> hold_catalogue_changes() {
  return std::unique_lock<std::mutex>(change_mutex());
}

void fail_catalogue_writes_for_testing(std::optional<std::string> storage_error) {
  std::lock_guard lock(hook_mutex());
  write_failure_hook() = std::move(storage_error);
}

}  // namespace lumivale::server::auth
