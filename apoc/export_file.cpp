#include "apoc/export_file.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/session/admin_check.h"
#include "platform/file.h"

namespace lumivale::apoc {

using cypher::CypherError;

namespace {

constexpr std::string_view kFileScheme = "file://";

// A new file in the target's folder, named after the target with a number no other writer holds;
// `path` is set to its name once it exists.
platform::File create_temporary_beside(const std::filesystem::path& target,
                                       std::filesystem::path& path) {
  static std::atomic<std::uint64_t> next{0};
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = target;
    candidate += "." + std::to_string(next.fetch_add(1)) + ".part";
    try {
      platform::File file = platform::File::open(candidate, platform::OpenMode::kCreateNew);
      path = std::move(candidate);
      return file;
    } catch (const std::system_error& error) {
      // Another writer's file (or one a crash left behind) holds that number: take the next.
      if (error.code() != std::errc::file_exists || attempt >= 1000) throw;
    }
  }
}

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
  cypher::session::require_write_privilege();
  const std::string path = local_file_path(named, kExportLocalFilesOnly);
  const std::filesystem::path target = cypher::csv::resolve_local_file(named, "apoc.export");
  // The document goes to a file of its own beside the target and takes the target's name only
  // once it is whole: an export that fails (a full disk) leaves the name as it was, never a file
  // cut short.
  std::filesystem::path temporary;
  try {
    platform::File file = create_temporary_beside(target, temporary);
    file.write_all(std::as_bytes(std::span(text.data(), text.size())));
    file.close();
    platform::rename_file(temporary, target);
  } catch (const std::system_error& error) {
    if (!temporary.empty()) {
      std::error_code ignored;
      platform::remove_file(temporary, ignored);
    }
    throw CypherError::runtime("apoc.export: cannot write '" + path +
                               "': " + error.code().message());
  }
}

}  // namespace lumivale::apoc
