// The write-query hook: one process-wide slot, filled once by the first Bolt accept loop, through
// which code outside any client connection (scheduled jobs) runs one statement as its own
// auto-commit write on the default database. It answers success or an error text, never rows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::bolt {

// None on success, else the error text; callable from any thread, by several at once.
using WriteQueryHook = std::function<std::optional<std::string>(std::string_view query)>;

// Fills the slot when it is empty; otherwise drops `hook` at once and keeps the first.
void set_write_query_hook(WriteQueryHook hook);
// The installed hook (valid until the process ends), or null. Takes no lock.
const WriteQueryHook* write_query_hook();

// Runs `query` (no parameters) as one write transaction on the registry's default database on the
// calling thread, waiting for its writer lock as long as needed; the caller must not hold that
// lock. Success commits and marks the database modified; a failure returns the error's text
// ("commit failed: " + text when the commit fails) and leaves none of the statement's changes.
std::optional<std::string> run_write_query_hook(registry::DatabaseRegistry& registry,
                                                std::string_view query);

// The hook the accept loop installs: run_write_query_hook on `registry` while the registry lives
// (it holds no reference that would keep the server's databases open after the server ends).
WriteQueryHook make_write_query_hook(std::shared_ptr<registry::DatabaseRegistry> registry);

}  // namespace lumivale::server::bolt
