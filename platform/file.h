// A plain file owned by one object: open, positioned and sequential reads and writes, flush to
// stable storage. Everything above platform/ does raw file I/O through this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace lumivale::platform {

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file, read and write
  kCreate,     // create or open, read and write, keep content
  kTruncate,   // create or open, read and write, drop content
  kCreateNew,  // create; fails if the file exists
  kAppend,     // create or open, writes go to the end
};

// What File::open_direct's writes are aligned to (offsets, sizes, buffer addresses).
inline constexpr std::size_t kDirectWriteAlignment = 4096;

// Owns one open file descriptor. Errors are thrown as std::system_error carrying the OS text
// and the path.
class File {
 public:
  File() = default;
  static File open(const std::filesystem::path& path, OpenMode mode);
  // Opens an existing file for writes past the system's cache: every write's offset, size and
  // buffer address must be multiples of kDirectWriteAlignment. None where the file system does
  // not take such writes. A later sync() of any handle on the file makes them durable.
  static std::optional<File> open_direct(const std::filesystem::path& path);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Reads up to out.size() bytes at the current position; returns the count (0 at the end).
  std::size_t read(std::span<std::byte> out);
  // Reads exactly out.size() bytes at offset; throws if the file ends first.
  void read_exact_at(std::uint64_t offset, std::span<std::byte> out);
  // Writes all bytes at the current position (or at the end in kAppend mode).
  void write_all(std::span<const std::byte> data);
  // Writes all bytes at offset without moving the current position.
  void write_all_at(std::uint64_t offset, std::span<const std::byte> data);
  void seek(std::uint64_t offset);
  std::uint64_t size() const;
  void truncate(std::uint64_t size);
  // Makes the file at least `size` bytes long with its blocks reserved where the file system can
  // (so later writes inside cannot run out of space); elsewhere only the length is set. New bytes
  // read as zero.
  void allocate(std::uint64_t size);
  // A second handle on the same open file (shared position), closed independently.
  File duplicate() const;
  // Flushes data and metadata to stable storage.
  void sync();
  // Flushes data only (enough for appends whose size change the caller re-derives).
  void sync_data();
  void close();

 private:
  void write_plain(std::span<const std::byte> data);
  void write_plain_at(std::uint64_t offset, std::span<const std::byte> data);
  File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Test-only failure injection. While a hook is set it is asked before every write, data flush
// and exclusive create; a non-zero errno it returns fails that call with that error (it may also
// sleep to slow the call down). Pass an empty function to remove it.
enum class FileFault { kWrite, kSync, kCreate };
using FileFaultHook = std::function<int(FileFault, const std::filesystem::path&)>;
void set_file_fault_hook(FileFaultHook hook);

// Flushes a directory's entries (after a create, rename or delete inside it).
void sync_directory(const std::filesystem::path& dir);

// Renames a file (replacing `to`); throws std::system_error on failure. The caller flushes the
// directory when the new name must survive a crash.
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames a file only when nothing is at `to`; throws std::system_error (EEXIST when something
// is) on failure. The caller flushes the directory as for rename_file.
void rename_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; false when it did not exist (or on failure, with `ec` set).
bool remove_file(const std::filesystem::path& path, std::error_code& ec);

// The bytes an unprivileged writer may still add to the file system holding `path`; none when
// it cannot be read.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// Makes a new, empty directory that only this user may enter, named `prefix` followed by random
// characters, in the system's temporary directory; throws std::system_error on failure.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

// One step of sending `count` bytes of `file` from `offset` to a non-blocking socket without
// copying them through the process: how many went, whether the socket would block, or the error
// (0 bytes, no block and no error: the file ended first).
struct FileSendResult {
  std::size_t sent = 0;
  bool would_block = false;
  int error = 0;
};
FileSendResult send_file_to_socket(int socket_fd, const File& file, std::uint64_t offset,
                                   std::size_t count);

// Reads a whole file into memory.
std::string read_file(const std::filesystem::path& path);

}  // namespace lumivale::platform
