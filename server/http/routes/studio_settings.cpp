#include "server/http/routes/studio_settings.h"

#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "core/graph/property_value.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "server/http/extract.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;

JsonValue default_studio_styles() {
  JsonObject styles;
  styles["edges"] = JsonValue{JsonObject{}};
  styles["nodes"] = JsonValue{JsonObject{}};
  return JsonValue{std::move(styles)};
}

JsonValue default_studio_settings() {
  JsonObject settings;
  settings["queries"] = JsonValue{JsonArray{}};
  settings["styles"] = default_studio_styles();
  return JsonValue{std::move(settings)};
}

std::optional<std::filesystem::path> studio_settings_path(
    const std::filesystem::path& database_file) {
  const std::string name = database_file.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string stem =
      (name == ".." || dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (!core::is_valid_utf8(stem)) return std::nullopt;
  return database_file.parent_path() / (stem + ".studio.json");
}

JsonValue studio_settings_from_text(std::optional<std::string_view> text) {
  if (!text || !core::is_valid_utf8(*text)) return default_studio_settings();
  cypher::functions::JsonParse parsed = cypher::functions::parse_json(*text);
  if (!parsed.value) return default_studio_settings();
  JsonValue& value = *parsed.value;
  if (auto* list = std::get_if<JsonArray>(&value.data)) {
    JsonObject settings;
    settings["queries"] = JsonValue{std::move(*list)};
    settings["styles"] = default_studio_styles();
    return JsonValue{std::move(settings)};
  }
  if (auto* object = std::get_if<JsonObject>(&value.data)) {
    if (!object->contains("queries")) (*object)["queries"] = JsonValue{JsonArray{}};
    if (!object->contains("styles")) (*object)["styles"] = default_studio_styles();
    return std::move(value);
  }
  return default_studio_settings();
}

std::string studio_settings_text(const JsonValue& settings) {
  std::string out;
  cypher::functions::write_json_indented(out, settings);
  return out;
}

namespace {

// The file of a handle, when it has one with a usable name.
std::optional<std::filesystem::path> settings_file(const registry::DatabaseHandle& handle) {
  if (!handle.path()) return std::nullopt;
  return studio_settings_path(*handle.path());
}

std::string io_error_text(const std::system_error& e) {
  return e.code().message() + " (os error " + std::to_string(e.code().value()) + ")";
}

}  // namespace

JsonValue read_studio_settings(const registry::DatabaseHandle& handle) {
  if (std::optional<std::filesystem::path> file = settings_file(handle)) {
    std::optional<std::string> text;
    try {
      text = platform::read_file(*file);
    } catch (const std::exception&) {
      // A missing or unreadable file reads as the defaults; the next save replaces it.
    }
    return studio_settings_from_text(text);
  }
  // The slot holds only documents this code stored, or "null" before the first save.
  return studio_settings_from_text(handle.studio());
}

std::optional<std::string> write_studio_settings(registry::DatabaseHandle& handle,
                                                 const JsonValue& settings) {
  if (std::optional<std::filesystem::path> file = settings_file(handle)) {
    try {
      platform::write_file_atomically(*file, studio_settings_text(settings));
    } catch (const std::system_error& e) {
      return io_error_text(e);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }
  std::string text;
  cypher::functions::write_json(text, settings);
  handle.set_studio(std::move(text));
  return std::nullopt;
}

std::mutex& studio_settings_lock(const registry::DatabaseHandle& handle) {
  // Keyed by the settings file, so a database unloaded and loaded again (a new handle) still
  // shares its lock; a database without a file by its handle. Entries are never removed: one
  // small mutex per database name ever used.
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::string key;
  if (std::optional<std::filesystem::path> file = settings_file(handle)) {
    key = "file:" + file->string();
  } else {
    key = "handle:" + std::to_string(reinterpret_cast<std::uintptr_t>(&handle));
  }
  std::lock_guard guard(table_mutex);
  std::unique_ptr<std::mutex>& slot = table[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::shared_ptr<registry::DatabaseHandle> find_studio_database(const HttpState& state,
                                                                std::string_view query) {
  const std::map<std::string, std::string> params = query_map(query);
  auto it = params.find("database");
  if (it == params.end()) return state.registry->default_database();
  return state.registry->get(it->second);
}

}  // namespace lumivale::server::http
