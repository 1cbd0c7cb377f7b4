#include "platform/atomic_file.h"

#include <cstdio>
#include <system_error>

namespace lumivale::platform {

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp)
    : target_(std::move(target)),
      temp_(temp.empty() ? std::filesystem::path(target_.string() + ".tmp") : std::move(temp)),
      file_(File::open(temp_, OpenMode::kTruncate)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (!committed_) {
    file_ = File();
    std::error_code ignored;
    remove_file(temp_, ignored);
  }
}

void AtomicFileWriter::commit() {
  file_.sync();
  file_.close();
  rename_file(temp_, target_);
  committed_ = true;
  sync_directory(target_.parent_path());
}

void write_file_atomically(const std::filesystem::path& target, std::span<const std::byte> data) {
  AtomicFileWriter w(target);
  w.write(data);
  w.commit();
}

void write_file_atomically(const std::filesystem::path& target, std::string_view text) {
  write_file_atomically(target, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace lumivale::platform
