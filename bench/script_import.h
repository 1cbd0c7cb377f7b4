// A Cypher script, one statement per line, into the server over one Bolt connection in
// pipelined batches: 512 RUN/PULL pairs written, one flush, then the answers read in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bench/bolt_client.h"

namespace lumivale::bench {

inline constexpr std::size_t IMPORT_BATCH_SIZE = 512;

struct BatchCounts {
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  // The index in the batch of the first statement that failed; the server ignored those after it.
  std::optional<std::size_t> first_failure;
};

// Sends and drains one batch; after a failure in it the connection is reset. The error text
// ("enqueue failed: …", "flush failed: …", "drain failed: …") on a fatal error.
boost::asio::awaitable<std::variant<BatchCounts, std::string>> run_import_batch(
    BenchBolt& bolt, const std::vector<std::string>& batch);

// The whole script, with progress on standard error. Each failed statement is reported with its
// line and text, and the statements after it in its batch are sent again. A fatal error prints
// "Import failed: …" and ends the process with status 1; so does any failed statement, at the end.
boost::asio::awaitable<void> run_import(BenchBolt& bolt, const std::string& path);

// The import's outcome without ending the process: the fatal error's text, or none.
boost::asio::awaitable<std::optional<std::string>> import_script(BenchBolt& bolt,
                                                                 const std::string& path);

// `line` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view line);

}  // namespace lumivale::bench
