// The alias file "aliases.json" of a data directory: one JSON object of alias -> database name,
// written sorted by alias with a two-space indent and no final line break, read leniently as any
// JSON object of strings (the last of duplicate keys wins) and rejected whole otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/registry/database_registry.h"

namespace lumivale::server::registry {

inline constexpr std::string_view kAliasFileName = "aliases.json";

// The file's exact text for `aliases` (members in byte order of the alias).
std::string alias_file_text(const AliasMap& aliases);

// The aliases of a file's text. Throws std::runtime_error naming the line and column of the fault.
AliasMap parse_alias_file(std::string_view text);

// The aliases stored in `data_dir`, unchecked; empty when the file is missing, and empty after an
// info line "warning: failed to read aliases.json: ..." or "warning: failed to parse
// aliases.json: ..." when it cannot be used (the file is left as it is).
AliasMap load_aliases(const std::filesystem::path& data_dir);

// True when `name` holds a character other than ASCII letters, digits and "_" (the alias-name
// rule of the CREATE ALIAS commands; the empty name passes).
bool has_invalid_name_char(std::string_view name);

// The refusal of `name` as the name of a `what` ("database", "alias") when it is empty ("invalid
// database name '': must not be empty") or breaks the rule above ("invalid database name 'x':
// must contain only alphanumeric characters and underscores"; control characters shown escaped).
// The one rule for names of new databases and their files: every statement, every route and the
// registry itself ask it, so no name reaches the data directory as a hidden or unusual file name.
std::optional<std::string> invalid_name_refusal(std::string_view what, std::string_view name);

}  // namespace lumivale::server::registry
