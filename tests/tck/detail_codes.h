// The TCK's error detail codes (UndefinedVariable, VariableAlreadyBound, …) and the engine's
// messages that report each: an error step passes only when the message fits its code.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::tck {

// True when `message` (the engine's error text) is one the engine raises for `detail_code`.
// A code the engine never raises matches no message; "*" (any detail) matches every message.
bool detail_code_matches(std::string_view detail_code, std::string_view message);

}  // namespace lumivale::tck
