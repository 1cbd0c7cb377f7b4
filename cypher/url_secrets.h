// Passwords that URLs carry, masked where they stand in any text: the statement texts that logs
// show, the error texts that quote a URL. One routine serves every such place, so no log level
// and no procedure shows a password in another way.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cypher {

// The mask that stands for a password.
inline constexpr std::string_view kUrlPasswordMask = "******";

// Whether a header, JSON member or map key of this name holds a credential: Authorization,
// Proxy-Authorization, Cookie, and any name ending in password, passwd, secret, token, apikey,
// api-key or api_key, in any letter case.
bool is_secret_field_name(std::string_view name);

// Whether a request header of this name carries a credential: Authorization,
// Proxy-Authorization, Cookie, and any name ending in -token, _token, api-key, api_key or apikey,
// in any letter case.
bool is_secret_header_name(std::string_view name);

// `text` with every credential replaced by the mask, each where it stands; everything else byte
// for byte. Credentials are: the password of every URL's user information
// ("scheme://user:password@host"), or all of a user information without a colon (a token,
// "scheme://TOKEN@host"); the value of every query parameter password, key, apikey, api_key,
// token, access_token, secret or client_secret (after "?", "&" or ";"); the password of a libpq
// key=value connection string ("host=h password=p"); the string value of every JSON member whose
// name is_secret_field_name. A URL's authority ends at "/", "?", "#", white space, a quote or the
// end of the text, and its user information at the authority's last "@".
// With `source_url` given, a password of that URL that the text quotes on its own ("…", as written
// or percent-decoded) is masked too: the form in which a parser's error echoes the token it
// could not read.
std::string mask_url_passwords(std::string_view text, std::string_view source_url = {});

}  // namespace lumivale::cypher
