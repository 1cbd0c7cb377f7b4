// The server program's name and version, as the command line, the banner and the HTTP answers
// give them.
#pragma once

namespace lumivale::server {

inline constexpr char kProgramName[] = "lumivale-server";
inline constexpr char kProgramVersion[] = "0.8.2";

}  // namespace lumivale::server
