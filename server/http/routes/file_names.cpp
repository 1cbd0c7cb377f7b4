// How the file routes read their request: the kind, the name and the rule that keeps it one
// plain file name; and how a download names its file to the client.
#include "core/storage/file_names.h"

#include <map>

#include "cypher/unicode_text.h"
#include "server/http/extract.h"
#include "server/http/routes/file_routes.h"
#include "server/http/routes/model_store_port.h"
#include "server/registry/aliases.h"

namespace lumivale::server::http {

FileRequest treat_file_request(const PathParams& params, std::string_view query) {
  FileRequest r;
  const std::map<std::string, std::string> q = query_map(query);
  if (auto it = q.find("kind"); it != q.end()) r.model = it->second == "model";
  const std::string_view trimmed = cypher::trim_white_space(path_param(params, "name"));
  r.name = r.model ? std::string(trimmed) : cypher::unicode_lower(trimmed);
  return r;
}

std::optional<std::string> file_name_refusal(const FileRequest& request) {
  if (core::is_valid_model_file_name(request.name)) return std::nullopt;
  return std::string(request.model ? "model" : "database") +
         " name contains illegal characters (path separators, :, *, ?, <, >, |)";
}

std::optional<std::string> upload_name_refusal(const FileRequest& request) {
  if (request.name.empty()) {
    return std::string(request.model ? "model" : "database") + " name is required";
  }
  // An uploaded database file is a database by that name: the rule of every database name.
  if (!request.model) return registry::invalid_name_refusal("database", request.name);
  return file_name_refusal(request);
}

std::string attachment_disposition(std::string_view file_name) {
  std::string quoted;
  bool plain = true;
  for (const char c : file_name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) {
      plain = false;
      quoted += '_';
    } else {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
  }
  std::string value = "attachment; filename=\"" + quoted + "\"";
  if (!plain) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    value += "; filename*=UTF-8''";
    for (const char c : file_name) {
      const auto u = static_cast<unsigned char>(c);
      const bool attr_char = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                             (u >= '0' && u <= '9') ||
                             std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
      if (attr_char) {
        value += c;
      } else {
        value += '%';
        value += kHex[u >> 4];
        value += kHex[u & 15];
      }
    }
  }
  return value;
}

ModelStorePort& model_store(const HttpState& state) {
  static EmptyModelStore empty;
  return state.models ? *state.models : empty;
}

}  // namespace lumivale::server::http
