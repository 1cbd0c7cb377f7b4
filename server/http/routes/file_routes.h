// The file routes on /api/files/{name}: upload (PUT, the body streamed), download (GET, the file
// sent while it is read) and deletion (DELETE) of database files, and of model files with
// `?kind=model`. Names never leave the data directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::http {

class ModelStorePort;

// What a file request names: its kind (from "kind", the last value counting; exactly "model"
// selects a model) and the treated name (Unicode white space trimmed; database names also
// lower-cased).
struct FileRequest {
  bool model = false;
  std::string name;

  std::string_view extension() const { return model ? "lmvmodel" : "lmvb"; }
  std::string file_name() const { return name + "." + std::string(extension()); }
};
FileRequest treat_file_request(const PathParams& params, std::string_view query);

// The 400 text for a name that is not one plain file name ("… name contains illegal
// characters …"), or none.
std::optional<std::string> file_name_refusal(const FileRequest& request);
// The upload's refusal: an empty name first ("… name is required"), then, for a database, the
// one rule of database names (registry::invalid_name_refusal), for a model the rule above.
std::optional<std::string> upload_name_refusal(const FileRequest& request);

// The content-disposition value that offers `file_name` as a download: the quoted name (`\` and
// `"` escaped, bytes outside printable ASCII replaced) and, for such names, the exact name in
// the RFC 8187 form as well.
std::string attachment_disposition(std::string_view file_name);

// The state's model store, or the empty one.
ModelStorePort& model_store(const HttpState& state);

boost::asio::awaitable<HttpResponse> upload_file_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params);
boost::asio::awaitable<HttpResponse> download_file_handler(HttpState state, HttpRequest& request,
                                                           const PathParams& params);
boost::asio::awaitable<HttpResponse> delete_file_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params);

}  // namespace lumivale::server::http
