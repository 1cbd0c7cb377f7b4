// The six tools an assistant client may call, with JSON Schemas of their arguments.
#pragma once

#include "cypher/functions/json.h"

namespace lumivale::server::http::mcp {

// Built anew on every call; always the same six tools in the same order.
cypher::functions::JsonValue mcp_tool_catalogue();

}  // namespace lumivale::server::http::mcp
