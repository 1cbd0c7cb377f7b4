// Test-only model of a power cut. Installed by a test program over one directory tree, it keeps
// for every file there the image made durable by its last flush apart from the writes since,
// and for every directory the entries made durable by its last flush apart from the creates,
// renames and removes since. At the chosen operation it writes what a power cut would leave
// (the durable images plus some of the pending changes, a write possibly torn at a 512-byte
// sector boundary) into another directory and ends the process. While installed, flushes are
// taken by the model and not passed to the system. Nothing outside tests installs it; when it
// is not installed each file operation pays one predictable branch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace lumivale::platform {

// Which of the changes not yet flushed survive the cut.
enum class PowerLossKeep { kAll, kNone, kRandom };

struct PowerLossPlan {
  std::filesystem::path root;  // the tree under watch (existing files there count as durable)
  std::uint64_t crash_at = 0;  // the operation (1-based) that never happens; 0: no crash
  std::uint64_t seed = 0;      // chooses kept changes and tears under kRandom
  PowerLossKeep keep = PowerLossKeep::kRandom;
  std::filesystem::path image;  // where the surviving tree is written at the crash
  // Runs after the image is written, just before the process ends (exit status 77).
  std::function<void()> at_crash;
  bool trace = false;  // one line per counted operation on standard error
};

inline constexpr int kPowerLossExitCode = 77;

void install_power_loss(PowerLossPlan plan);
void remove_power_loss();
// Writes, flushes, renames, removes, creates, size changes and directory flushes counted under
// the root since installation.
std::uint64_t power_loss_operations();

}  // namespace lumivale::platform

// The hooks the file functions call while a model is installed.
namespace lumivale::platform::power_loss_detail {
enum class OpenKind { kKeep, kCreate, kTruncate };
extern std::atomic<bool> installed;
// Counts a changing open (and may crash there); returns whether the path existed.
bool before_open(const std::filesystem::path& path, OpenKind kind);
void after_open(int fd, const std::filesystem::path& path, bool existed, OpenKind kind);
// Counts a write (and may crash there); returns the offset it will go to.
std::uint64_t before_write(int fd, const std::filesystem::path& path, bool positioned,
                           std::uint64_t offset);
void after_write(int fd, std::uint64_t offset, const void* data, std::size_t size);
void before_resize(int fd, const std::filesystem::path& path);
void after_resize(int fd, std::uint64_t size, bool only_grow);
// True when the model took the flush (the system call is skipped).
bool sync(int fd, const std::filesystem::path& path);
bool sync_directory(const std::filesystem::path& dir);
void before_rename(const std::filesystem::path& from, const std::filesystem::path& to);
void after_rename(const std::filesystem::path& from, const std::filesystem::path& to);
void before_remove(const std::filesystem::path& path);
void after_remove(const std::filesystem::path& path);
}  // namespace lumivale::platform::power_loss_detail
