// The benchmark's social-graph dataset: the variants the dataset host serves, the names of their
// remote and cached files, and the SHA-256 of each file's decoded content. A download or a cached
// file counts only when its content has the pinned checksum, so a tampered host, mirror or cache
// never gets a script executed against the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivale::bench::dataset {

struct VariantFiles {
  std::string_view variant;
  // Lower-case hexadecimal SHA-256 of the decoded script and of the two CSV files.
  std::string_view script_sha256;
  std::string_view nodes_sha256;
  std::string_view edges_sha256;
};

// None for a variant without pinned files.
const VariantFiles* find_variant(std::string_view variant);
// "unknown dataset variant 'V' (valid: small, medium, large)"
std::string unknown_variant_message(std::string_view variant);

// Remote: {base}/social_{variant}_cypher.gz and {base}/social_{variant}_csv.tar.gz.
std::string script_url(std::string_view base, std::string_view variant);
std::string csv_archive_url(std::string_view base, std::string_view variant);
// Cached: social_{variant}_import.cypher, social_{variant}_nodes.csv, social_{variant}_edges.csv.
std::string script_file_name(std::string_view variant);
std::string nodes_file_name(std::string_view variant);
std::string edges_file_name(std::string_view variant);

}  // namespace lumivale::bench::dataset
