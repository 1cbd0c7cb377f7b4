// An exclusive, advisory lock held through a lock file: while one owner holds it, any other
// process (or another FileLock in this process) is refused. Released, and the lock file removed,
// when the owner is destroyed; a process that dies releases it too.
#pragma once

#include <filesystem>
#include <optional>

namespace lumivale::platform {

class FileLock {
 public:
  // Takes the lock on `path`, creating the file. Returns std::nullopt when someone else holds
  // it; throws std::system_error when the file cannot be created or locked for another reason.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the lock file and releases the lock now; the destructor then does nothing.
  void release();

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace lumivale::platform
