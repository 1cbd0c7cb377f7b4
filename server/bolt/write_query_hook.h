// The body of the write-query hook (its slot is cypher/session/write_query_hook.h): background
// work such as scheduled jobs runs one statement as its own auto-commit write, on the database
// and with the rights of the statement that asked for it, through the same privilege gate as a
// client's statement. It answers success or an error text, never rows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/session/admin_check.h"
#include "cypher/session/write_query_hook.h"

namespace lumivale::server::auth {
class SharedAuthCatalog;
}

namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::bolt {

// Runs the request's text (no parameters) as one write transaction on the calling thread, waiting
// for the database's writer lock as long as needed; the caller must not hold that lock.
// The database is the request's (resolved through aliases; the default one when empty): "database
// '<name>' not found" when it is gone, "database '<name>' is read-only" when it may not be
// written. With `users` holding users, a request of the API key's holder runs with ADMIN's rights;
// any other request's user must still exist ("authentication required") and its role is read now:
// a READER's writing statement gets "write privilege required", a non-ADMIN's statement that
// changes triggers "admin privilege required". Success
// commits and marks the database modified; a failure returns the error's text ("commit failed: "
// + text when the commit fails) and leaves none of the statement's changes.
std::optional<std::string> run_write_query_hook(registry::DatabaseRegistry& registry,
                                                const auth::SharedAuthCatalog* users,
                                                const cypher::session::WriteQueryRequest& request);

// The same on the default database without users, for a text alone.
std::optional<std::string> run_write_query_hook(registry::DatabaseRegistry& registry,
                                                std::string_view query);

// The hook the accept loop installs: run_write_query_hook on `registry` while the registry lives
// (it holds no reference that would keep the server's databases open after the server ends).
cypher::session::WriteQueryHook make_write_query_hook(
    std::shared_ptr<registry::DatabaseRegistry> registry,
    std::shared_ptr<auth::SharedAuthCatalog> users = nullptr);

// The admin check the accept loop installs: with users, the API key's holder and a user whose role
// is ADMIN now (read from `users` for every call); without users, everyone.
cypher::session::AdminCheck make_admin_check(std::shared_ptr<auth::SharedAuthCatalog> users);

// The write check beside it: anybody but a READER (the same rule as the gate on writing plans).
cypher::session::WriteCheck make_write_check(std::shared_ptr<auth::SharedAuthCatalog> users);

}  // namespace lumivale::server::bolt
