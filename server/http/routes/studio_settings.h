// Studio's per-database settings: one JSON object holding the saved queries ("queries") and the
// graph styles ("styles"), kept in "<stem>.studio.json" beside the database file, or in the
// handle's memory slot for a database without a file. The five Studio routes read, change and
// write the whole document under one lock per database, so concurrent saves keep each other's
// changes; the file is replaced atomically, so a crash leaves the old document or the new one.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::registry {
class DatabaseHandle;
}

namespace lumivale::server::http {

using cypher::functions::JsonValue;

// {"queries": [], "styles": {"edges": {}, "nodes": {}}}.
JsonValue default_studio_settings();
// {"edges": {}, "nodes": {}}.
JsonValue default_studio_styles();

// "<stem>.studio.json" in the database file's directory, the stem being the file name cut before
// its last "." (a name without one, with only a leading one, and ".." are taken whole). None when
// the stem is not UTF-8 text: such a database keeps its settings in memory.
std::optional<std::filesystem::path> studio_settings_path(const std::filesystem::path& database_file);

// The document a stored text stands for: none (missing or unreadable), text that is not UTF-8 or
// not JSON, and top-level scalars give the defaults; a top-level array is the saved-query list;
// an object gets the members it lacks. Never fails.
JsonValue studio_settings_from_text(std::optional<std::string_view> text);

// The file's form of a document: indented, two spaces per level, no final line break.
std::string studio_settings_text(const JsonValue& settings);

// The database's settings; never fails and never writes.
JsonValue read_studio_settings(const registry::DatabaseHandle& handle);
// Stores the whole document: the file is replaced atomically (temporary file beside it, flushed,
// renamed), or the memory slot is replaced. The failure's text ("<message> (os error N)"), or
// none.
std::optional<std::string> write_studio_settings(registry::DatabaseHandle& handle,
                                                 const JsonValue& settings);

// The lock one request holds across reading, changing and writing a database's settings. The
// same object for every handle of one settings file.
std::mutex& studio_settings_lock(const registry::DatabaseHandle& handle);

// The database a Studio route works on: `database` of the query string (a name or an alias, exact)
// or else the default database; nullptr when the name is not registered.
std::shared_ptr<registry::DatabaseHandle> find_studio_database(const HttpState& state,
                                                                std::string_view query);

boost::asio::awaitable<HttpResponse> get_styles_handler(HttpState state, HttpRequest& request);
boost::asio::awaitable<HttpResponse> put_styles_handler(HttpState state, HttpRequest& request);
boost::asio::awaitable<HttpResponse> list_queries_handler(HttpState state, HttpRequest& request);
boost::asio::awaitable<HttpResponse> save_query_handler(HttpState state, HttpRequest& request);
boost::asio::awaitable<HttpResponse> delete_query_handler(HttpState state, HttpRequest& request,
                                                          const PathParams& params);

}  // namespace lumivale::server::http
