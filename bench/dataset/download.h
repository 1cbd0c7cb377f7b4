// The dataset into the cache directory: the Cypher script, or the CSV pair out of a tar archive,
// each fetched gzip-compressed, decoded as it streams in, checked against the pinned checksums
// and reused next time once its checksum holds. Console lines go to standard error.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "bench/dataset/stream.h"

namespace lumivale::bench::dataset {

struct Failure {
  std::string message;
};

// The script's path in display form, or the failure.
std::variant<std::string, Failure> download_dataset(std::string_view variant,
                                                    std::string_view cache_dir,
                                                    std::string_view base_url);
// The cache directory text as given, or the failure.
std::variant<std::string, Failure> extract_csv_dataset(std::string_view variant,
                                                       std::string_view cache_dir,
                                                       std::string_view base_url);

// The stream into a new file (created or truncated) in blocks of 256 KiB: the content's SHA-256
// in lower-case hexadecimal, or the failure.
std::variant<std::string, Failure> write_hashed(ByteSource& source, const std::string& path);

// `name` appended to `dir` with one separator (none added after a final one).
std::string join_path(std::string_view dir, std::string_view name);
// Backslashes written as forward slashes.
std::string display_path(std::string_view path);
// The file name of an archive member's path: its last component, none (empty) for a path that
// ends in "." or ".." or has no name.
std::string_view member_file_name(std::string_view path);
bool is_valid_utf8(std::string_view text);

}  // namespace lumivale::bench::dataset
