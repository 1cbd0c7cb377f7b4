#include "server/http/routes/docs.h"

#include "server/http/docs/docs_files.h"
#include "server/http/response.h"
#include "server/program_version.h"

namespace lumivale::server::http {

std::string fill_in_version(std::string_view text, std::string_view version) {
  static constexpr std::string_view kPlaceholder = "${VERSION}";
  std::string out;
  out.reserve(text.size() + version.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kPlaceholder); at != std::string_view::npos;
       at = text.find(kPlaceholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(version);
    from = at + kPlaceholder.size();
  }
  out.append(text.substr(from));
  return out;
}

const std::string& openapi_document() {
  static const std::string document =
      fill_in_version(docs::kStoredOpenapiDocument, kProgramVersion);
  return document;
}

HttpResponse api_index_response() {
  HttpResponse r;
  r.status = 308;
  r.add_header("location", "/api/docs");
  return r;
}

HttpResponse api_docs_response() {
  HttpResponse r;
  r.add_header("content-type", "text/html; charset=utf-8");
  r.body = std::string(docs::kApiDocsHtml);
  return r;
}

HttpResponse openapi_json_response() {
  HttpResponse r;
  r.add_header("content-type", std::string(kJsonType));
  r.body = openapi_document();
  return r;
}

}  // namespace lumivale::server::http
