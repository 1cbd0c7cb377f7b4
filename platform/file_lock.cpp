#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace lumivale::platform {

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  // The holder removes the file when it releases the lock, so after locking we check that the
  // file we hold is still the one at `path`; if it was removed or replaced meanwhile, retry.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot open lock file " + path.string());
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int saved = errno;
      ::close(fd);
      if (saved == EWOULDBLOCK) return std::nullopt;
      throw std::system_error(saved, std::generic_category(), "cannot lock " + path.string());
    }
    struct stat held {}, current {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 &&
        held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
      return FileLock(fd, path);
    }
    ::close(fd);
  }
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "cannot lock " + path.string());
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ < 0) return;
  // Unlink while still holding the lock, so nobody can lock the old file after we let go.
  ::unlink(path_.c_str());
  ::close(std::exchange(fd_, -1));
}

}  // namespace lumivale::platform
