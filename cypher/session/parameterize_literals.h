// Literal parameterisation: statements that differ only in their literals are rewritten to one
// text with generated parameters $__sp0, $__sp1, ..., so that one compiled plan serves them all.
// Literals that shape a plan or that a clause requires as written stay in the text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"

namespace lumivale::cypher::session {

// Immutable once built; shared by the caches and their callers.
struct ParameterizedQuery {
  std::string text;
  // literals[i] is the value of the parameter "__sp" + i.
  std::vector<CypherValue> literals;
  // The token text each literal was written as, parallel to `literals`.
  std::vector<std::string> literal_texts;
  // The byte offset in the original text where each literal starts, parallel to `literals`.
  std::vector<std::size_t> literal_starts;
};

// The prefix of every generated parameter name.
inline constexpr std::string_view kLiteralParamPrefix = "__sp";
// Each cache level is emptied whole when it holds this many entries and one more is inserted.
inline constexpr std::size_t kLiteralCacheCapacity = 2048;

// The rewrite. Throws the lexer's CypherError. The rewritten statement compiles exactly when the
// original does and gives the same rows; its column names are restore_literal_text of the
// rewritten ones.
ParameterizedQuery parameterize_literals(std::string_view text);

// The same through the per-thread and the process-wide cache, both keyed by the exact text. A
// lexer error is thrown and cached nowhere.
std::shared_ptr<const ParameterizedQuery> parameterize_literals_cached(std::string_view text);

// A name as written before the rewrite: every "$__spN" (N < literal count) in `name` is replaced
// by the token text of literal N.
std::string restore_literal_text(std::string_view name, const ParameterizedQuery& query);

// The offset in the original text of `position`, an offset in the rewritten one: a position
// inside a generated name is its literal's start.
std::size_t original_position(std::size_t position, const ParameterizedQuery& query);

// `e`, raised for the rewritten text, as the original text would have raised it: a syntax
// error's position counted in the original, and the generated names in any message (as tokens
// or as parameters) written as the literals they stand for. Graph errors come back unchanged.
CypherError error_in_original_text(const CypherError& e, const ParameterizedQuery& query);

// Whether `needle` (lower case) occurs in `haystack` with its ASCII letters read as lower case.
// An empty needle or one longer than the haystack gives false.
bool contains_ignore_ascii_case(std::string_view haystack, std::string_view needle);

// Entries of the calling thread's cache level (for tests).
std::size_t thread_literal_cache_size();

}  // namespace lumivale::cypher::session
