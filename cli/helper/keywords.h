// The keyword tables of the shell's line editor: the words the highlighter colours and the
// words Tab offers. Both hold upper-case words in a fixed order (completion lists them in it).
#pragma once

#include <array>
#include <string_view>

namespace lumivale::cli::helper {

inline constexpr std::array<std::string_view, 71> kHighlightKeywords = {
    "MATCH",      "OPTIONAL", "WHERE",    "RETURN",   "WITH",     "UNWIND",    "UNION",
    "ALL",        "CREATE",   "DELETE",   "DETACH",   "SET",      "REMOVE",    "MERGE",
    "ON",         "ORDER",    "BY",       "ASC",      "ASCENDING", "DESC",     "DESCENDING",
    "CALL",       "YIELD",    "SKIP",     "LIMIT",    "AS",       "DISTINCT",  "CASE",
    "WHEN",       "THEN",     "ELSE",     "END",      "AND",      "OR",        "XOR",
    "NOT",        "IN",       "IS",       "CONTAINS", "STARTS",   "ENDS",      "EXISTS",
    "COUNT",      "NULL",     "TRUE",     "FALSE",    "INDEX",    "DROP",      "FOR",
    "ANALYZE",    "GRAPH",    "EXPLAIN",  "PROFILE",  "CONSTRAINT", "UNIQUE",  "USER",
    "USERS",      "PASSWORD", "ROLE",     "ALTER",    "SHOW",     "ADMIN",     "EDITOR",
    "READER",     "DATABASE", "DATABASES", "LOAD",    "CSV",      "HEADERS",   "FROM",
    "FIELDTERMINATOR",
};

// The highlighter's words less ASCENDING, DESCENDING, ANALYZE and GRAPH, which the shell does
// not offer for completion.
inline constexpr std::array<std::string_view, 67> kCompletionKeywords = {
    "MATCH",      "OPTIONAL", "WHERE",    "RETURN",   "WITH",     "UNWIND",    "UNION",
    "ALL",        "CREATE",   "DELETE",   "DETACH",   "SET",      "REMOVE",    "MERGE",
    "ON",         "ORDER",    "BY",       "ASC",      "DESC",     "CALL",      "YIELD",
    "SKIP",       "LIMIT",    "AS",       "DISTINCT", "CASE",     "WHEN",      "THEN",
    "ELSE",       "END",      "AND",      "OR",       "XOR",      "NOT",       "IN",
    "IS",         "CONTAINS", "STARTS",   "ENDS",     "EXISTS",   "COUNT",     "NULL",
    "TRUE",       "FALSE",    "INDEX",    "DROP",     "FOR",      "EXPLAIN",   "PROFILE",
    "CONSTRAINT", "UNIQUE",   "USER",     "USERS",    "PASSWORD", "ROLE",      "ALTER",
    "SHOW",       "ADMIN",    "EDITOR",   "READER",   "DATABASE", "DATABASES", "LOAD",
    "CSV",        "HEADERS",  "FROM",     "FIELDTERMINATOR",
};

// The shell's own commands, which Tab offers (shortest first) after a ":" that begins the input.
inline constexpr std::array<std::string_view, 9> kColonCommands = {
    ":clear", ":exit", ":format", ":help", ":param", ":params", ":quit", ":source", ":use",
};

}  // namespace lumivale::cli::helper
