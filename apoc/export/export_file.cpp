#include "apoc/export/export_file.h"

#include <cstddef>
#include <span>
#include <system_error>

#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/session/admin_check.h"
#include "platform/file.h"

namespace lumivale::cypher::apoc_procedures {
namespace {

constexpr std::string_view kFileScheme = "file://";

}  // namespace

std::string local_file_path(std::string_view named, std::string_view refusal) {
  if (named.find("://") != std::string_view::npos && !named.starts_with(kFileScheme)) {
    throw CypherError::semantic(std::string(refusal));
  }
  if (named.starts_with(kFileScheme)) named.remove_prefix(kFileScheme.size());
  return std::string(named);
}

void write_export_file(std::string_view named, std::string_view text) {
  // A file on the server's disk is no read of the graph: a READER may stream an export, never
  // write one.
  session::require_write_privilege();
  const std::string path = local_file_path(named, kExportLocalFilesOnly);
  const std::filesystem::path target = csv::resolve_local_file(named, "apoc.export");
  try {
    platform::File file = platform::File::open(target, platform::OpenMode::kTruncate);
    file.write_all(std::as_bytes(std::span(text.data(), text.size())));
    file.close();
  } catch (const std::system_error& error) {
    throw CypherError::runtime("apoc.export: cannot write '" + path +
                               "': " + error.code().message());
  }
}

}  // namespace lumivale::cypher::apoc_procedures
