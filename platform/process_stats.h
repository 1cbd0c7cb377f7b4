// Readings of another process from the system's process tables: which process owns a listening
// TCP socket, and how much processor time, memory and threads a process uses. Every reading takes
// the root of the process file system, so tests can point it at a tree of fixture files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lumivale::platform {

inline constexpr std::string_view kProcRoot = "/proc";

// The id of a process holding a TCP socket that listens on `port`, over IPv4 first, then IPv6.
// Socket-table lines are taken in file order; the first listening socket that some readable
// process holds wins (processes whose descriptors cannot be read are passed over). None when no
// listener is found or the tables cannot be read.
std::optional<std::uint32_t> listening_socket_owner(std::uint16_t port,
                                                    const std::filesystem::path& proc_root =
                                                        std::filesystem::path(kProcRoot));

// The inodes of the sockets in one socket-table text (the layout of net/tcp and net/tcp6) that
// listen on `port`, in line order. Lines of another shape are skipped.
std::vector<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port);

struct ProcessSample {
  double cpu_sec = 0;             // user plus system time since the process started
  std::uint64_t rss_bytes = 0;    // resident set
  std::uint64_t data_bytes = 0;   // private data segment (heap and anonymous mappings); 0 unknown
  std::uint64_t threads = 0;      // 0 unknown
};

// One reading of the process's stat and status files; none when either cannot be read or
// parsed (the process has gone, say).
std::optional<ProcessSample> read_process_sample(std::uint32_t pid,
                                                 const std::filesystem::path& proc_root =
                                                     std::filesystem::path(kProcRoot));

// User plus system clock ticks from a stat text (the fields after the command name, which may
// itself hold blanks and parentheses). None when the text has not that shape.
std::optional<std::uint64_t> stat_cpu_ticks(std::string_view stat);

// The kernel's clock ticks per second, the unit of the stat file's times.
long clock_ticks_per_second();

}  // namespace lumivale::platform
