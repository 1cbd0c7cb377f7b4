// The one way every front end (Bolt, HTTP, gRPC) changes the server's users. A change hashes the
// password before any lock, then, under one process-wide change lock, applies itself, checks that
// it leaves authentication in force, and writes the whole catalogue into the default database's
// file before it returns; a write that fails puts the previous catalogue back. So the file always
// holds the catalogue of the last completed change, and a failure is never an answer of success.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/auth/role.h"

namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::auth {

class SharedAuthCatalog;

// Why a change was refused. Front ends map the kind to their statuses; what() is the exact text.
enum class ChangeRefusal {
  EmptyName,      // "username must not be empty"
  EmptyPassword,  // "password must not be empty"
  UserExists,     // "user 'x' already exists"
  NoSuchUser,     // "user 'x' does not exist"
  Bcrypt,         // "bcrypt error: ..."
  LastAdmin,      // "cannot remove the last admin user 'x'"
  LastUser,       // "cannot delete the last user: authentication would be switched off"
  FirstNotAdmin,  // "the first user must be an administrator"
  NotPersisted,   // "failed to persist auth catalog: <storage error>"
};

class CatalogChangeError : public std::runtime_error {
 public:
  CatalogChangeError(ChangeRefusal kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ChangeRefusal kind() const { return kind_; }

 private:
  ChangeRefusal kind_;
};

// Where a change goes: the shared catalogue, and the registry whose default database's file
// stores it (nothing is written when that database has no file, or without a registry).
struct CatalogTarget {
  std::shared_ptr<SharedAuthCatalog> catalog;
  std::shared_ptr<registry::DatabaseRegistry> registry;
  // The longest the file write may wait for the default database's writer lock (the server's
  // query time-out); none waits as long as it takes.
  std::optional<std::chrono::milliseconds> write_wait;
};

// Adds `name` (taken as given: front ends lower-case it) with `password` hashed at cost 12.
// Throws CatalogChangeError: EmptyName, EmptyPassword, UserExists, Bcrypt, NotPersisted, and
// FirstNotAdmin when the catalogue is empty and `role` is not ADMIN (the first user turns
// authentication on, and somebody must then be able to administer).
void add_user(const CatalogTarget& target, std::string_view name, std::string_view password,
              Role role);

// Replaces the password and/or the role of `name` (none leaves it as it is). Throws
// CatalogChangeError: EmptyPassword, NoSuchUser, Bcrypt, LastAdmin (the only ADMIN would lose
// the role), NotPersisted.
void update_user(const CatalogTarget& target, std::string_view name,
                 std::optional<std::string_view> password, std::optional<Role> role);

// Removes `name`. Throws CatalogChangeError: NoSuchUser, LastAdmin (it is the only ADMIN),
// LastUser (it is the only user: an empty catalogue switches authentication off), NotPersisted.
void remove_user(const CatalogTarget& target, std::string_view name);

// Holds off every user change while it lives. A save of the whole database takes it around
// reading the catalogue and writing the file, so it never writes a catalogue older than one a
// change has already stored.
std::unique_lock<std::mutex> hold_catalogue_changes();

// Test hook: while set, every catalogue file write fails with this storage error before it
// touches the file. No setting or request reaches it.
void fail_catalogue_writes_for_testing(std::optional<std::string> storage_error);

}  // namespace lumivale::server::auth
