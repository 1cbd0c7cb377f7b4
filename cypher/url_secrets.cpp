#include "cypher/url_secrets.h"

#include <algorithm>
#include <vector>

namespace lumivale::cypher {
namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"' || c == '`';
}

bool ends_authority(char c) { return c == '/' || c == '?' || c == '#' || ends_url(c); }

// The passwords of the user information of every "scheme://" in the text.
void user_info_passwords(std::string_view text, std::vector<Span>& spans) {
  std::size_t at = text.find("://");
  while (at != std::string_view::npos) {
    const std::size_t begin = at + 3;
    std::size_t end = begin;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    const std::size_t last_at = text.substr(begin, end - begin).rfind('@');
    if (last_at != std::string_view::npos) {
      const std::size_t info_end = begin + last_at;
      const std::size_t colon = text.substr(begin, last_at).find(':');
      // User information without a colon is a token on its own (https://TOKEN@host/): all of
      // it is the secret.
      const std::size_t secret = colon == std::string_view::npos ? begin : begin + colon + 1;
      if (colon != std::string_view::npos || last_at > 0) spans.push_back({secret, info_end});
    }
    at = text.find("://", std::max(end, begin));
  }
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The query parameters whose values are credentials: passwords, and the keys and tokens that
// web services (geocoders among them) take in the URL.
constexpr std::string_view kSecretParameters[] = {
    "password", "key", "apikey", "api_key", "token", "access_token", "secret", "client_secret",
};

bool is_secret_parameter(std::string_view name) {
  for (std::string_view secret : kSecretParameters) {
    if (same_ascii_ci(name, secret)) return true;
  }
  return false;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The values of every secret parameter of a query string ("?key=…", "&token=…", ";password=…").
void secret_parameters(std::string_view text, std::vector<Span>& spans) {
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    std::size_t name_begin = eq;
    while (name_begin > 0 && is_name_char(text[name_begin - 1])) --name_begin;
    if (name_begin == 0 || name_begin == eq) continue;
    const char before = text[name_begin - 1];
    if (before != '?' && before != '&' && before != ';') continue;
    if (!is_secret_parameter(text.substr(name_begin, eq - name_begin))) continue;
    const std::size_t begin = eq + 1;
    std::size_t end = begin;
    while (end < text.size() && text[end] != '&' && text[end] != ';' && text[end] != '#' &&
           !ends_url(text[end])) {
      ++end;
    }
    spans.push_back({begin, end});
  }
}

// The password of a libpq key=value connection string ("host=h password=secret dbname=d"): the
// word password at the start or after white space, "=" with optional white space around it,
// then a bare value up to white space or a single-quoted one with backslash escapes.
void connection_string_passwords(std::string_view text, std::vector<Span>& spans) {
  constexpr std::string_view kKey = "password";
  for (std::size_t at = text.find(kKey); at != std::string_view::npos;
       at = text.find(kKey, at + 1)) {
    if (at > 0 && !is_space(text[at - 1])) continue;
    std::size_t i = at + kKey.size();
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t end = i;
    if (end < text.size() && text[end] == '\'') {
      for (++end; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\' && end + 1 < text.size()) ++end;
      }
      if (end < text.size()) ++end;
    } else {
      while (end < text.size() && !is_space(text[end]) && text[end] != '`' && text[end] != '"') {
        ++end;
      }
    }
    if (end > i) spans.push_back({i, end});
  }
}

// The string values of JSON members named like a credential ({"password": "…"}), as a request
// body carries them.
void json_secret_members(std::string_view text, std::vector<Span>& spans);

void password_parameters(std::string_view text, std::vector<Span>& spans) {
  secret_parameters(text, spans);
  connection_string_passwords(text, spans);
  json_secret_members(text, spans);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Each non-empty password of `url`, quoted as a token ("…") in `text`.
void quoted_passwords(std::string_view text, std::string_view url, std::vector<Span>& spans) {
  std::vector<Span> own;
  user_info_passwords(url, own);
  password_parameters(url, own);
  for (const Span& span : own) {
    const std::string_view raw = url.substr(span.begin, span.end - span.begin);
    if (raw.empty()) continue;
    for (const std::string& secret : {std::string(raw), decoded(raw)}) {
      const std::string quoted = "\"" + secret + "\"";
      for (std::size_t at = text.find(quoted); at != std::string_view::npos;
           at = text.find(quoted, at + quoted.size())) {
        spans.push_back({at + 1, at + 1 + secret.size()});
      }
    }
  }
}

// The end of the JSON string that opens at `open` (just past its closing quote), or npos.
std::size_t json_string_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

void json_secret_members(std::string_view text, std::vector<Span>& spans) {
  std::size_t at = text.find('"');
  while (at != std::string_view::npos) {
    const std::size_t name_end = json_string_end(text, at);
    if (name_end == std::string_view::npos) return;
    const std::string_view name = text.substr(at + 1, name_end - at - 2);
    std::size_t i = name_end;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && text[i] == ':' && is_secret_field_name(name)) {
      ++i;
      while (i < text.size() && is_space(text[i])) ++i;
      if (i < text.size() && text[i] == '"') {
        const std::size_t value_end = json_string_end(text, i);
        const std::size_t end = value_end == std::string_view::npos ? text.size() : value_end - 1;
        spans.push_back({i + 1, end});
        if (value_end == std::string_view::npos) return;
        at = text.find('"', value_end);
        continue;
      }
    }
    at = text.find('"', name_end);
  }
}

}  // namespace

bool is_secret_field_name(std::string_view name) {
  if (same_ascii_ci(name, "authorization") || same_ascii_ci(name, "proxy-authorization") ||
      same_ascii_ci(name, "cookie")) {
    return true;
  }
  const auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() &&
           same_ascii_ci(name.substr(name.size() - suffix.size()), suffix);
  };
  for (std::string_view suffix :
       {"password", "passwd", "secret", "token", "apikey", "api-key", "api_key"}) {
    if (ends_with(suffix)) return true;
  }
  return false;
}

bool is_secret_header_name(std::string_view name) {
  if (same_ascii_ci(name, "authorization") || same_ascii_ci(name, "proxy-authorization") ||
      same_ascii_ci(name, "cookie")) {
    return true;
  }
  for (std::string_view suffix : {"-token", "_token", "api-key", "api_key", "apikey"}) {
    if (name.size() >= suffix.size() &&
        same_ascii_ci(name.substr(name.size() - suffix.size()), suffix)) {
      return true;
    }
  }
  return false;
}

std::string mask_url_passwords(std::string_view text, std::string_view source_url) {
  std::vector<Span> spans;
  user_info_passwords(text, spans);
  password_parameters(text, spans);
  if (!source_url.empty()) quoted_passwords(text, source_url, spans);
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const Span& span : spans) {
    // A span that overlaps one already masked only widens it.
    if (span.begin < done) {
      done = std::max(done, span.end);
      continue;
    }
    out.append(text.substr(done, span.begin - done));
    out.append(kUrlPasswordMask);
    done = span.end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace lumivale::cypher
