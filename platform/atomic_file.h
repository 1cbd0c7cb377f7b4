// Replaces a file atomically: content goes to a temporary file beside the target, which is
// flushed, renamed over the target, and the directory flushed. A reader (or a crash) sees the
// old content or the new, never a mix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/file.h"

namespace lumivale::platform {

class AtomicFileWriter {
 public:
  // Starts a replacement of `target`, writing to `temp` (default: target + ".tmp"). A left-over
  // temporary file is overwritten.
  explicit AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp = {});
  // Without commit(), the temporary file is removed and the target stays as it was.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::span<const std::byte> data) { file_.write_all(data); }
  void write(std::string_view text) { write(std::as_bytes(std::span(text.data(), text.size()))); }
  // The temporary file, for callers that write at offsets.
  File& file() { return file_; }
  const std::filesystem::path& temp_path() const { return temp_; }

  // Flushes the temporary file, renames it over the target and flushes the directory.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  File file_;
  bool committed_ = false;
};

// Writes `data` as the whole new content of `target`, atomically.
void write_file_atomically(const std::filesystem::path& target, std::span<const std::byte> data);
void write_file_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace lumivale::platform
