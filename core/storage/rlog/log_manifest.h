// The log manifest: a small file beside a database's redo-log segments naming the newest segment
// its writer made, so that an open can tell a log whose last segment is gone from one that ends.
// A log without one (written before it existed, or in snapshot mode) is read as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/storage/rlog/segment.h"

namespace lumivale::core {

struct LogManifest {
  std::uint64_t seq = 0;       // the newest segment's sequence number
  std::uint64_t base_lsn = 0;  // where its records begin
};

// "<dir>/<stem>.rlog.manifest".
std::filesystem::path log_manifest_path(const RlogLocation& location);

// Replaces the manifest atomically (a temporary file, flushed, renamed over it); the caller
// flushes the directory. Throws GraphError Io.
void write_log_manifest(const RlogLocation& location, const LogManifest& manifest);

// The manifest, or none when there is none or it cannot be read whole (no evidence either way).
std::optional<LogManifest> read_log_manifest(const RlogLocation& location);

// Deletes the manifest; a failure is ignored.
void remove_log_manifest(const RlogLocation& location);

}  // namespace lumivale::core
