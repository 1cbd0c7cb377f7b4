// The API documentation: GET /api sends a browser on to GET /api/docs, a small page that renders
// the reference in the browser from GET /api/openapi.json, the OpenAPI document of the HTTP API
// compiled into the program with the server's version filled in. All three are public and fixed.
#pragma once

#include <string>
#include <string_view>

#include "server/asio.h"
#include "server/http/request.h"

namespace lumivale::server::http {

// `text` with every "${VERSION}" replaced by `version`, all other bytes unchanged.
std::string fill_in_version(std::string_view text, std::string_view version);

// The served document: the stored one with the server version in place, made once.
const std::string& openapi_document();

HttpResponse api_index_response();
HttpResponse api_docs_response();
HttpResponse openapi_json_response();

}  // namespace lumivale::server::http
