// The pretty JSON text of tool answers, read by people as much as by assistants: two blanks per
// level, one member or element per line, ": " between key and value, [] and {} for empty ones.
// Scalars are written as the compact writer writes them.
#pragma once

#include <string>

#include "cypher/functions/json.h"

namespace lumivale::server::http::mcp {

std::string pretty_json(const cypher::functions::JsonValue& value);

}  // namespace lumivale::server::http::mcp
