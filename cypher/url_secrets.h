// Passwords that URLs carry, masked where they stand in any text: the statement texts that logs
// show, the error texts that quote a URL. One routine serves every such place, so no log level
// and no procedure shows a password in another way.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cypher {

// The mask that stands for a password.
inline constexpr std::string_view kUrlPasswordMask = "******";

// `text` with the password of every URL's user information ("scheme://user:password@host") and
// the value of every "password=" parameter (after "?", "&" or ";") replaced by the mask, each
// where it stands; everything else byte for byte. A URL's authority ends at "/", "?", "#", white
// space, a quote or the end of the text, and its user information at the authority's last "@".
// With `source_url` given, a password of that URL that the text quotes on its own ("…", as written
// or percent-decoded) is masked too: the form in which a parser's error echoes the token it
// could not read.
std::string mask_url_passwords(std::string_view text, std::string_view source_url = {});

}  // namespace lumivale::cypher
