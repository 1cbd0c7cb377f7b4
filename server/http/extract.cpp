#include "server/http/extract.h"

#include <algorithm>
#include <optional>

#include "core/graph/property_value.h"
#include "cypher/unicode_text.h"

namespace lumivale::server::http {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!core::is_valid_utf8(out)) return std::nullopt;
  return out;
}

void for_each_query_pair(std::string_view query,
                         const std::function<void(const std::string&, const std::string&)>& pair) {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const auto name = percent_decode(piece.substr(0, eq), true);
    const auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1),
                       true);
    if (!name || !value) {
      throw HttpRejection(400, "Failed to deserialize query string: invalid percent-encoding in `" +
                                   std::string(piece) + "`");
    }
    pair(*name, *value);
  }
}

std::map<std::string, std::string> query_map(std::string_view query) {
  std::map<std::string, std::string> out;
  for_each_query_pair(query, [&](const std::string& name, const std::string& value) {
    out.insert_or_assign(name, value);
  });
  return out;
}

cypher::functions::JsonValue json_body(const HttpRequest& request) {
  bool json = false;
  if (auto type = request.header("content-type")) {
    std::string essence;
    for (char c : type->substr(0, type->find(';'))) {
      if (c != ' ' && c != '\t') essence += lower(c);
    }
    json = essence == "application/json" ||
           (essence.rfind("application/", 0) == 0 && essence.size() > 17 &&
            essence.compare(essence.size() - 5, 5, "+json") == 0);
  }
  if (!json) {
    throw HttpRejection(415, "Expected request with `Content-Type: application/json`");
  }
  if (!request.values_held) request.values_held = std::make_shared<RequestCharge>();
  ChargedJson allowance(*request.values_held);
  auto parsed = cypher::functions::parse_json(request.body, &allowance);
  if (parsed.refused) throw values_refused(allowance, "the request's values");
  if (!parsed.value) {
    throw HttpRejection(400, "Failed to parse the request body as JSON: " + parsed.error.text());
  }
  return std::move(*parsed.value);
}

bool ChargedJson::take(const cypher::functions::JsonCost& cost) {
  using cypher::CypherValue;
  using cypher::functions::JsonValue;
  // A member is a map node on either side: its links, its key and its value.
  constexpr std::uint64_t kNode = 32 + sizeof(std::string);
  last_ = cost.values * (sizeof(JsonValue) + sizeof(CypherValue)) + cost.members * 2 * kNode +
          2 * cost.bytes;
  const std::uint64_t free_before = std::min(total_, kFreeJsonBytes);
  const std::uint64_t free_after = std::min(total_ + last_, kFreeJsonBytes);
  if (!charge_.grow(last_ - (free_after - free_before))) return false;
  total_ += last_;
  last_ = 0;
  return true;
}

HttpRejection values_refused(const ChargedJson& allowance, const std::string& what) {
  const std::string refusal = request_budget_refusal(what, allowance.wanted(), allowance.limit());
  if (allowance.never_fits()) return HttpRejection(413, refusal);
  return HttpRejection(503, "server busy: " + refusal);
}

std::string decode_path_param(std::string_view raw, std::string_view name) {
  auto decoded = percent_decode(raw, false);
  if (!decoded) {
    throw HttpRejection(400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`");
  }
  return std::move(*decoded);
}

std::optional<std::string> trimmed_member(const cypher::functions::JsonValue& body,
                                          std::string_view name) {
  const auto* object = std::get_if<cypher::functions::JsonObject>(&body.data);
  if (!object) return std::nullopt;
  auto it = object->find(name);
  if (it == object->end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&it->second.data);
  if (!text) return std::nullopt;
  const std::string_view trimmed = cypher::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

const std::string& path_param(const std::vector<std::pair<std::string, std::string>>& params,
                              std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  static const std::string kEmpty;
  return kEmpty;
}

}  // namespace lumivale::server::http
