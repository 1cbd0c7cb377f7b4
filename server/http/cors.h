// The cross-origin layer: any origin, the four methods, any request header, no credentials and
// no max-age. That is safe only because every protected path needs the API key, which a foreign
// page cannot know. The relay routes need no key and make the server call out, so they are
// same-origin only: no cross-origin headers at all, and a request whose Origin is another site's
// is refused before it runs (a form post needs no preflight).
#pragma once

#include "server/http/request.h"

namespace lumivale::server::http {

inline constexpr char kCorsAllowMethods[] = "GET,POST,PUT,DELETE";
inline constexpr char kCorsVary[] = "origin, access-control-request-method, access-control-request-headers";

// The answer to every OPTIONS request: 200, empty body, the preflight headers.
HttpResponse preflight_response();

// access-control-allow-origin "*" and Vary, added to every answer.
void add_cors_headers(HttpResponse& response);

inline constexpr char kCrossOriginRefused[] = "cross-origin requests are not allowed on this route";

// Whether the request comes from a page of another site: it carries an Origin header whose
// host and port are not the request's own Host ("null" and unreadable origins count as other).
// A request without Origin (a same-origin GET, curl, a server) is not cross-origin.
bool is_cross_origin(const HttpRequest& request);

}  // namespace lumivale::server::http
