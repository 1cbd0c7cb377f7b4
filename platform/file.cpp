#include "platform/file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/power_loss.h"

namespace lumivale::platform {
namespace {

namespace pl = power_loss_detail;

// The power-loss model is installed only by crash tests.
bool modelled() { return pl::installed.load(std::memory_order_relaxed); }

[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

std::atomic<bool> g_fault_hook_set{false};
std::mutex g_fault_mutex;
std::shared_ptr<FileFaultHook> g_fault_hook;

// Runs the injected failure for `fault`, if any, as if the system call had failed.
void check_fault(FileFault fault, const std::filesystem::path& path, const char* what) {
  if (!g_fault_hook_set.load(std::memory_order_acquire)) [[likely]]
    return;
  std::shared_ptr<FileFaultHook> hook;
  {
    std::lock_guard lock(g_fault_mutex);
    hook = g_fault_hook;
  }
  if (!hook) return;
  if (int err = (*hook)(fault, path); err != 0) {
    errno = err;
    throw_errno(what, path);
  }
}

[[noreturn]] void throw_zero_write(const std::filesystem::path& path) {
  throw std::system_error(std::make_error_code(std::errc::io_error),
                          "write of zero bytes " + path.string());
}

}  // namespace

void set_file_fault_hook(FileFaultHook hook) {
  std::lock_guard lock(g_fault_mutex);
  g_fault_hook = hook ? std::make_shared<FileFaultHook>(std::move(hook)) : nullptr;
  g_fault_hook_set.store(g_fault_hook != nullptr, std::memory_order_release);
}

File File::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::kTruncate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  if (mode == OpenMode::kCreateNew) check_fault(FileFault::kCreate, path, "cannot open");
  const auto kind = mode == OpenMode::kTruncate ? pl::OpenKind::kTruncate
                    : (mode == OpenMode::kRead || mode == OpenMode::kReadWrite)
                        ? pl::OpenKind::kKeep
                        : pl::OpenKind::kCreate;
  bool existed = true;
  if (modelled()) [[unlikely]]
    existed = pl::before_open(path, kind);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno("cannot open", path);
  if (modelled()) [[unlikely]]
    pl::after_open(fd, path, existed, kind);
  return File(fd, path);
}

std::optional<File> File::open_direct(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CLOEXEC | O_WRONLY | O_DIRECT);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EINVAL) return std::nullopt;
  if (fd < 0) throw_errno("cannot open", path);
  return File(fd, path);
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::size_t File::read(std::span<std::byte> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_errno("cannot read", path_);
  }
}

void File::read_exact_at(std::uint64_t offset, std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read", path_);
    }
    if (n == 0) {
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "unexpected end of file " + path_.string());
    }
    done += static_cast<std::size_t>(n);
  }
}

void File::write_all(std::span<const std::byte> data) {
  check_fault(FileFault::kWrite, path_, "cannot write");
  if (modelled()) [[unlikely]] {
    const std::uint64_t at = pl::before_write(fd_, path_, false, 0);
    write_plain(data);
    pl::after_write(fd_, at, data.data(), data.size());
    return;
  }
  write_plain(data);
}

void File::write_plain(std::span<const std::byte> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot write", path_);
    }
    if (n == 0 && !data.empty()) throw_zero_write(path_);
    done += static_cast<std::size_t>(n);
  }
}

void File::write_all_at(std::uint64_t offset, std::span<const std::byte> data) {
  check_fault(FileFault::kWrite, path_, "cannot write");
  if (modelled()) [[unlikely]] {
    pl::before_write(fd_, path_, true, offset);
    write_plain_at(offset, data);
    pl::after_write(fd_, offset, data.data(), data.size());
    return;
  }
  write_plain_at(offset, data);
}

void File::write_plain_at(std::uint64_t offset, std::span<const std::byte> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot write", path_);
    }
    if (n == 0 && !data.empty()) throw_zero_write(path_);
    done += static_cast<std::size_t>(n);
  }
}

void File::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) throw_errno("cannot seek", path_);
}

std::uint64_t File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw_errno("cannot stat", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::truncate(std::uint64_t size) {
  if (modelled()) [[unlikely]]
    pl::before_resize(fd_, path_);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw_errno("cannot truncate", path_);
  if (modelled()) [[unlikely]]
    pl::after_resize(fd_, size, false);
}

void File::allocate(std::uint64_t size) {
  if (modelled()) [[unlikely]] {
    pl::before_resize(fd_, path_);
    if (size > this->size() && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      throw_errno("cannot allocate", path_);
    }
    pl::after_resize(fd_, size, true);
    return;
  }
  int rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
  if (rc == 0) return;
  // File systems without block reservation still take a plain length.
  if (rc != EOPNOTSUPP && rc != EINVAL) {
    errno = rc;
    throw_errno("cannot allocate", path_);
  }
  if (size > this->size()) truncate(size);
}

File File::duplicate() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw_errno("cannot duplicate handle of", path_);
  return File(fd, path_);
}

void File::sync() {
  check_fault(FileFault::kSync, path_, "cannot flush");
  if (modelled() && pl::sync(fd_, path_)) [[unlikely]]
    return;
  if (::fsync(fd_) != 0) throw_errno("cannot flush", path_);
}

void File::sync_data() {
  check_fault(FileFault::kSync, path_, "cannot flush");
  if (modelled() && pl::sync(fd_, path_)) [[unlikely]]
    return;
  if (::fdatasync(fd_) != 0) throw_errno("cannot flush", path_);
}

void File::close() {
  if (fd_ >= 0) {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) throw_errno("cannot close", path_);
  }
}

void sync_directory(const std::filesystem::path& dir) {
  std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  if (modelled() && pl::sync_directory(d)) [[unlikely]]
    return;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno("cannot open directory", d);
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  // Some file systems refuse fsync on directories; that is not a failure of ours.
  if (rc != 0 && saved != EINVAL && saved != EROFS) {
    errno = saved;
    throw_errno("cannot flush directory", d);
  }
}

void rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (modelled()) [[unlikely]]
    pl::before_rename(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot rename " + from.string() + " to " + to.string());
  }
  if (modelled()) [[unlikely]]
    pl::after_rename(from, to);
}

void rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (modelled()) [[unlikely]]
    pl::before_rename(from, to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot rename " + from.string() + " to " + to.string());
  }
  if (modelled()) [[unlikely]]
    pl::after_rename(from, to);
}

FileSendResult send_file_to_socket(int socket_fd, const File& file, std::uint64_t offset,
                                   std::size_t count) {
  FileSendResult r;
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::sendfile(socket_fd, file.native_handle(), &at, count);
    if (n >= 0) {
      r.sent = static_cast<std::size_t>(n);
      return r;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      r.would_block = true;
    } else {
      r.error = errno;
    }
    return r;
  }
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::filesystem::path make_private_temp_dir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / std::string(prefix)).string();
  pattern += "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make directory " + pattern);
  }
  return pattern;
}

bool remove_file(const std::filesystem::path& path, std::error_code& ec) {
  if (modelled()) [[unlikely]]
    pl::before_remove(path);
  const bool removed = std::filesystem::remove(path, ec);
  if (removed && modelled()) [[unlikely]]
    pl::after_remove(path);
  return removed;
}

std::string read_file(const std::filesystem::path& path) {
  File f = File::open(path, OpenMode::kRead);
  std::string out;
  out.resize(f.size());
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) out.resize(out.size() * 2 + 4096);
    std::size_t n = f.read(std::as_writable_bytes(std::span(out.data() + done, out.size() - done)));
    if (n == 0) break;
    done += n;
  }
  out.resize(done);
  return out;
}

}  // namespace lumivale::platform
