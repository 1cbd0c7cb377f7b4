// The write-query hook: one process-wide slot through which code outside any client statement
// (scheduled jobs) runs one statement as its own committed write. A server fills it once when it
// starts listening; a process without one (the shell, the administration program) leaves it
// empty. It answers success or an error text, never rows.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumivale::cypher::session {

// One statement to run in the background, with the identity of the statement that asked for it.
struct WriteQueryRequest {
  std::string text;
  // The database as front ends name it; empty: the server's default database.
  std::string database;
  // The user whose rights the statement runs with; empty: none (a server without users).
  std::string user;
  // The statement came from the holder of the server's API key, shown as `user`: it runs with the
  // key's rights, whatever the catalogue holds under that name.
  bool by_api_key = false;
};

// None on success, else the error text; callable from any thread, by several at once.
using WriteQueryHook = std::function<std::optional<std::string>(const WriteQueryRequest&)>;

// Fills the slot when it is empty; otherwise drops `hook` at once and keeps the first.
void set_write_query_hook(WriteQueryHook hook);

// Whether the slot is filled. Takes no lock.
bool write_query_hook_installed();

// Runs the request through the installed hook; "no write-query hook is installed" without one.
std::optional<std::string> run_write_query_hook(const WriteQueryRequest& request);

// Test hook: fills the slot with `hook` whatever it holds (an empty function empties it). The hook
// it replaces stays alive, as a thread may still be calling it.
void replace_write_query_hook_for_testing(WriteQueryHook hook);

}  // namespace lumivale::cypher::session
