// Statement texts as logs may show them: every password a statement carries is replaced by a mask.
// One routine on the lexer's tokens serves every front end and the slow-query log, so white
// space, comments, quoting and letter case cannot hide a password from it.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cypher {

inline constexpr std::string_view kSecretMask = "'******'";

// `text` with each string literal that holds a password replaced by kSecretMask: the literals
// after the word PASSWORD (SET [PLAINTEXT | ENCRYPTED] PASSWORD '…', SET PASSWORD FROM '…' TO
// '…'), the string arguments of the dbms.security procedures that take passwords (the user
// name of createUser and changeUserPassword stays) and the string literals of the URL argument of
// apoc.load.jdbc, the string values of map entries whose key names a credential header
// (is_secret_header_name: {Authorization: '…'}, {`X-Auth-Token`: '…'}); in every other string
// literal, the passwords of the URLs it holds (LOAD CSV
// FROM 'https://user:password@host/…', the loading procedures), masked by
// cypher::mask_url_passwords (with their tokens, secret query parameters and credential members of
// JSON texts). Everything else is kept byte for byte. A text the lexer cannot read
// is shown only up to its first token that could hold a secret.
std::string mask_secrets(std::string_view text);

}  // namespace lumivale::cypher
