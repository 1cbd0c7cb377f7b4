// The database, alias and index-information commands over Bolt: SHOW DATABASES, CREATE, DROP and
// LOAD DATABASE, SHOW ALIASES, CREATE, DROP and ALTER ALIAS, SHOW INDEX INFO and SHOW CONSTRAINT
// INFO. The registry does the work; this file recognises the commands, checks names and maps the
// registry's refusals to status codes.
#pragma once

#include <optional>
#include <string_view>

#include "server/bolt/connection.h"
#include "server/bolt/messages.h"

namespace lumivale::server::bolt {

// The answer when the command text `command` (see command_text) is one of these commands, else
// none. `statement` is the text as sent (LOAD DATABASE takes its file path from it).
std::optional<BoltResponse> handle_database_admin_command(BoltConnection& connection,
                                                          std::string_view statement,
                                                          std::string_view command);

}  // namespace lumivale::server::bolt
