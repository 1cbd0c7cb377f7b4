// The API reference page and the OpenAPI document as compiled into the program from the files of
// this folder (the document with CRLF line ends, its version still the placeholder).
#pragma once

#include <string_view>

namespace lumivale::server::http::docs {

extern const std::string_view kStoredOpenapiDocument;
extern const std::string_view kApiDocsHtml;

}  // namespace lumivale::server::http::docs
