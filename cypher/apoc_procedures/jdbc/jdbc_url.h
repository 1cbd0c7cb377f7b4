// The JDBC-style URLs apoc.load.jdbc accepts, and the masking that keeps a password out of every
// text that echoes one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cypher::apoc_procedures::jdbc {

enum class JdbcBackend { Sqlite, Postgres };

struct JdbcSource {
  JdbcBackend backend;
  // SQLite: the file name as written (may be empty). PostgreSQL: the connection URI
  // "postgresql://" + the rest of the URL.
  std::string target;
};

// The source a URL names: "jdbc:sqlite:", "sqlite:" and "jdbc:postgresql://", tried in that order,
// byte for byte and case-sensitive; none for any other URL.
std::optional<JdbcSource> classify_jdbc_url(std::string_view url);

// The mask that stands for a password in echoed texts.
inline constexpr std::string_view kPasswordMask = "******";

// `url` with the password of its user information ("scheme://user:password@host") and the value of
// every "password=" parameter (after "?", "&" or ";") replaced by the mask.
std::string mask_password(std::string_view url);

// Every password a URL carries (user information, "password=" parameters), each as written and
// percent-decoded; none when it has none.
struct UrlSecrets {
  std::vector<std::string> values;
};
UrlSecrets url_password(std::string_view url);

// `text` with every occurrence of the non-empty secrets replaced by the mask.
std::string scrub_secret(std::string text, const UrlSecrets& secrets);

// The Semantic error for a URL no backend serves; the URL is echoed with its password masked.
[[noreturn]] void throw_unsupported_url(std::string_view url);

}  // namespace lumivale::cypher::apoc_procedures::jdbc
