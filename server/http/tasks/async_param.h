// The `async` query parameter of the routes that can run as a background task.
#pragma once

#include <string_view>

namespace lumivale::server::http {

// The parameter in the query string (form-encoded pairs: "+" a blank, percent escapes decoded):
// absent → false, exactly "true" / "false". Throws HttpRejection 400 "Failed to deserialize
// query string: …" for any other value and for a second `async`; other names are ignored.
bool parse_async_param(std::string_view query);

}  // namespace lumivale::server::http
