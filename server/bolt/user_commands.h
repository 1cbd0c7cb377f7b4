// SHOW USERS, CREATE USER, ALTER USER and DROP USER over Bolt. Changes reach the shared user
// catalogue at once and are written into the default database's file before the command answers;
// a change that cannot be written is undone and the command fails. Passwords are hashed before
// any lock is taken and never reach a log or an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/bolt/connection.h"
#include "server/bolt/messages.h"

namespace lumivale::server::bolt {

// The quoted text after the first "SET PASSWORD" (any ASCII letter case) of the statement as
// sent, keeping its case; none without a complete quoted text right after it.
std::optional<std::string> extract_password(std::string_view statement);

// The answer when the command text `command` (see command_text) is a user command, else none.
std::optional<BoltResponse> handle_user_command(BoltConnection& connection,
                                                std::string_view statement,
                                                std::string_view command);

}  // namespace lumivale::server::bolt
