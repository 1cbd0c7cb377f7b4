#include "cypher/apoc_procedures/jdbc/jdbc_url.h"

#include <vector>

#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::apoc_procedures::jdbc {
namespace {

// Where the user information of a URL with an authority sits: [begin, end) of the text between
// "://" and the last "@" of the authority; none without one.
struct Span {
  std::size_t begin;
  std::size_t end;
};

std::optional<Span> user_info(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::size_t begin = scheme + 3;
  std::size_t authority_end = url.find_first_of("/?#", begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const std::size_t at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  return Span{begin, at};
}

// The password inside the user information, [begin, end); none without a ":".
std::optional<Span> user_info_password(std::string_view url) {
  const std::optional<Span> info = user_info(url);
  if (!info) return std::nullopt;
  const std::size_t colon = url.substr(0, info->end).find(':', info->begin);
  if (colon == std::string_view::npos) return std::nullopt;
  return Span{colon + 1, info->end};
}

bool parameter_start(std::string_view url, std::size_t at) {
  return at > 0 && (url[at - 1] == '?' || url[at - 1] == '&' || url[at - 1] == ';');
}

// Every "password=" value, [begin, end) each.
template <class Visit>
void for_each_password_parameter(std::string_view url, Visit visit) {
  constexpr std::string_view kKey = "password=";
  std::size_t at = url.find(kKey);
  while (at != std::string_view::npos) {
    if (parameter_start(url, at)) {
      const std::size_t begin = at + kKey.size();
      std::size_t end = url.find_first_of("&;#", begin);
      if (end == std::string_view::npos) end = url.size();
      visit(Span{begin, end});
      at = url.find(kKey, end);
    } else {
      at = url.find(kKey, at + 1);
    }
  }
}


void replace_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  std::size_t at = text.find(secret);
  while (at != std::string::npos) {
    text.replace(at, secret.size(), kPasswordMask);
    at = text.find(secret, at + kPasswordMask.size());
  }
}

}  // namespace

std::optional<JdbcSource> classify_jdbc_url(std::string_view url) {
  constexpr std::string_view kJdbcSqlite = "jdbc:sqlite:";
  constexpr std::string_view kSqlite = "sqlite:";
  constexpr std::string_view kJdbcPostgres = "jdbc:postgresql://";
  if (url.starts_with(kJdbcSqlite)) {
    return JdbcSource{JdbcBackend::Sqlite, std::string(url.substr(kJdbcSqlite.size()))};
  }
  if (url.starts_with(kSqlite)) {
    return JdbcSource{JdbcBackend::Sqlite, std::string(url.substr(kSqlite.size()))};
  }
  if (url.starts_with(kJdbcPostgres)) {
    return JdbcSource{JdbcBackend::Postgres,
                      "postgresql://" + std::string(url.substr(kJdbcPostgres.size()))};
  }
  return std::nullopt;
}

std::string mask_password(std::string_view url) {
  std::vector<Span> spans;
  if (const std::optional<Span> info = user_info_password(url)) spans.push_back(*info);
  for_each_password_parameter(url, [&](Span span) {
    if (spans.empty() || span.begin >= spans.back().end) spans.push_back(span);
  });
  std::string out;
  out.reserve(url.size());
  std::size_t done = 0;
  for (const Span& span : spans) {
    out.append(url.substr(done, span.begin - done));
    out.append(kPasswordMask);
    done = span.end;
  }
  out.append(url.substr(done));
  return out;
}

UrlSecrets url_password(std::string_view url) {
  UrlSecrets secrets;
  const auto add = [&](Span span) {
    if (span.begin == span.end) return;
    const std::string_view raw = url.substr(span.begin, span.end - span.begin);
    secrets.values.emplace_back(raw);
    std::string decoded = csv::percent_decoded(raw);
    if (decoded != raw) secrets.values.push_back(std::move(decoded));
  };
  if (const std::optional<Span> info = user_info_password(url)) add(*info);
  for_each_password_parameter(url, add);
  return secrets;
}

std::string scrub_secret(std::string text, const UrlSecrets& secrets) {
  for (const std::string& secret : secrets.values) replace_all(text, secret);
  return text;
}

void throw_unsupported_url(std::string_view url) {
  throw CypherError::semantic(
      "apoc.load.jdbc: unsupported JDBC url `" + mask_password(url) +
      "` \u2014 supported dialects: jdbc:sqlite:<path>, jdbc:postgresql://<host>/<db>");
}

}  // namespace lumivale::cypher::apoc_procedures::jdbc
