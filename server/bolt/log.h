// Log events of the Bolt side, each under its target: the accept loop and connection task log as
// "lumivale_server::server", the message loop and request handling as
// "lumivale_server::connection". Events go to the process logger that start-up configures.
#pragma once

#include <string_view>

namespace lumivale::server::bolt {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

inline constexpr std::string_view kServerTarget = "lumivale_server::server";
inline constexpr std::string_view kConnectionTarget = "lumivale_server::connection";

// Whether an event at `level` would be written (so callers skip building its text).
bool log_enabled(LogLevel level);
void log_event(LogLevel level, std::string_view target, std::string_view message);

}  // namespace lumivale::server::bolt
