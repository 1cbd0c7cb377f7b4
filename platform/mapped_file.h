// A read-only memory mapping of a whole file, unmapped when the owner is destroyed. An empty
// file maps to an empty span.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace lumivale::platform {

class MappedFile {
 public:
  // Maps `path` for reading; throws std::system_error when it cannot be opened or mapped.
  static MappedFile open(const std::filesystem::path& path);

  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Valid while this object lives. The file must not be truncated meanwhile.
  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(data_), size_}; }
  std::size_t size() const { return size_; }

  // Lets the system take back the memory holding bytes [offset, offset + length) of the mapping
  // (the whole system pages inside the range): they stop counting as this process's resident
  // memory, and a later read brings them in from the file again. Best effort: nothing happens
  // where the system declines.
  void drop_resident(std::size_t offset, std::size_t length) const;

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lumivale::platform
