// The =~ operator, substring containment and the IS :: type predicate. Compiled regular
// expressions live in one per-thread cache keyed by the exact text compiled, shared with the
// functions that match unanchored patterns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"

namespace re2 {
class RE2;
}

namespace lumivale::cypher::eval {

// Whether the whole subject matches the pattern (as "^(?:" + pattern + ")$"). A pattern the engine
// refuses is the Type error "invalid regex: " + the engine's message, on every use (failures are
// never cached).
bool regex_match(std::string_view pattern, std::string_view subject);

// The pattern compiled as written (unanchored), cached on this thread; a refused pattern is the
// Semantic error "invalid regex: " + the engine's message. The reference stays valid until the
// cache is trimmed.
const re2::RE2& cached_regex(std::string_view pattern);

// The next match of `re` in `subject` at or after byte `position`, as the map {group: the whole
// match, matches: {name: text}} holding the named groups that took part; none when nothing more
// matches. `position` moves past the match (one character further after an empty match), so
// repeated calls walk every match.
std::optional<CypherValue> regex_group_map(const re2::RE2& re, std::string_view subject,
                                           std::size_t& position);

// The pattern with each named group written `(?<name>` turned into the `(?P<name>` form the engine
// reads; escaped parentheses and those inside character classes are left alone.
std::string rewrite_named_groups(std::string_view pattern);

// Number of compiled expressions cached on this thread.
std::size_t regex_cache_size();
// Empties this thread's cache when it holds more than 256 entries (between statements).
void trim_regex_cache();

// Whether the haystack contains the needle's bytes as one run; the empty needle always.
bool str_contains(std::string_view needle, std::string_view haystack);

// The IS :: type test. Null has every type unless `not_null`; the text is normalised (white space
// collapsed, upper case); LIST<T> checks every element against T.
bool value_has_type(const CypherValue& value, std::string_view type_text, bool not_null);

// The value's name in the type predicate's own table ("LOCAL DATETIME", "POINT", ...).
std::string_view predicate_type_name(const CypherValue& value);

}  // namespace lumivale::cypher::eval
