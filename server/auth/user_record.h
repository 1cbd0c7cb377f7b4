// One user of the catalogue: the exact name, the bcrypt hash of the password and the role.
#pragma once

#include <string>

#include "server/auth/role.h"

namespace lumivale::server::auth {

struct UserRecord {
  std::string username;       // byte-exact; case matters
  std::string password_hash;  // bcrypt text, 60 characters when written here
  Role role = Role::READER;

  friend bool operator==(const UserRecord&, const UserRecord&) = default;
};

}  // namespace lumivale::server::auth
