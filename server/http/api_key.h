// The API-key check in front of every route: which paths need the key, where a request's key is
// found, and the comparison. The key is never logged and never echoed in an answer.
#pragma once

#include <optional>
#include <string_view>

#include "server/auth/login_backoff.h"
#include "server/http/request.h"

namespace lumivale::server::http {

// The raw path (no percent-decoding, no normalisation) is protected when it is "/ws" or begins
// with "/api/", except the open paths /api/health, /api/ready, /api/docs, /api/openapi.json,
// /api/feedback and /api/share-query; /metrics and everything else is open.
bool path_is_protected(std::string_view path);

// The key a request presents, from the first source that yields one: an `authorization` value of
// visible ASCII (and tab) beginning with exactly "Bearer "; else an `x-api-key` value of visible
// ASCII (it may be empty); else, on "/ws" only, the first "token=" piece of the query string, taken
// as it stands. Only the first value of a repeated header counts.
std::optional<std::string_view> presented_api_key(const HttpRequest& request);

// Equal lengths and equal bytes, every byte compared whatever the first difference.
bool api_keys_match(std::string_view presented, std::string_view configured);

// None when the request may go on; the 401 {"error":"Invalid or missing API key"} otherwise.
// `configured` is the server's key, never empty. With `backoff`, wrong keys are paced as wrong
// passwords are: once an address (or the key's name, from any addresses) has failed a few times
// within a minute, a further key from it is compared only a few times a second, and one that
// comes sooner is answered 429 {"error":"too many wrong API keys: wait a moment before trying
// again"} unchecked; an address that presented the right key within a day passes the name's
// back-off, and one whose key was right has its own failures forgotten. A request that presents
// no key is refused and not counted.
std::optional<HttpResponse> check_api_key(const HttpRequest& request, std::string_view configured,
                                          auth::LoginBackoff* backoff = nullptr);

inline constexpr std::string_view kApiKeyHeldBack =
    "too many wrong API keys: wait a moment before trying again";

}  // namespace lumivale::server::http
