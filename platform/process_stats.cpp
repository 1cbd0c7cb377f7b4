#include "platform/process_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

namespace lumivale::platform {
namespace fs = std::filesystem;
namespace {

// The whole of a file; none when it cannot be opened or read. The process files report a size
// of 0, and a read of one may return less than was asked long before the end (the socket tables
// come a page at a time), so this reads until a read returns nothing.
std::optional<std::string> read_proc_file(const fs::path& path, std::size_t piece = 4096) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  const std::unique_ptr<char[]> buf(new char[piece]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The blank-separated fields of a text.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A whole field as an unsigned number in `base`; none for anything else or an overflow.
std::optional<std::uint64_t> unsigned_field(std::string_view s, int base = 10) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The port of a socket table's address field, "HEXADDR:HEXPORT".
std::optional<std::uint64_t> address_port(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view port = address.substr(colon + 1);
  if (port.size() > 4) return std::nullopt;
  return unsigned_field(port, 16);
}

// The inode of a descriptor link "socket:[N]"; none for other links.
std::optional<std::uint64_t> socket_link_inode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (link.size() <= kPrefix.size() + 1 || link.substr(0, kPrefix.size()) != kPrefix ||
      link.back() != ']') {
    return std::nullopt;
  }
  return unsigned_field(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

// An open directory, closed with its owner.
class Directory {
 public:
  explicit Directory(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Directory() {
    if (dir_) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  bool is_open() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry's name; none at the end or on an error.
  std::optional<std::string_view> next() {
    while (const dirent* entry = ::readdir(dir_)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return name;
    }
    return std::nullopt;
  }

 private:
  DIR* dir_ = nullptr;
};

// The process ids under the root, ascending.
std::vector<std::uint32_t> process_ids(Directory& root) {
  std::vector<std::uint32_t> ids;
  while (const std::optional<std::string_view> name = root.next()) {
    const std::optional<std::uint64_t> id = unsigned_field(*name);
    if (id && *id <= std::numeric_limits<std::uint32_t>::max()) {
      ids.push_back(static_cast<std::uint32_t>(*id));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The socket inodes among a process's descriptors, in the order listed; passes over a process
// whose descriptors cannot be listed.
template <class Visit>
void visit_socket_inodes(const std::string& root, std::uint32_t pid, Visit&& visit) {
  Directory fds(root + "/" + std::to_string(pid) + "/fd");
  if (!fds.is_open()) return;
  char link[64];
  while (const std::optional<std::string_view> name = fds.next()) {
    const std::string entry(*name);
    const ssize_t n = ::readlinkat(fds.fd(), entry.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) continue;
    if (const std::optional<std::uint64_t> inode =
            socket_link_inode(std::string_view(link, static_cast<std::size_t>(n)))) {
      if (!visit(*inode)) return;
    }
  }
}

// "12345 kB" as bytes; none when it is not that shape or overflows.
std::optional<std::uint64_t> kilobytes_value(std::string_view value) {
  const std::vector<std::string_view> parts = fields_of(value);
  if (parts.size() != 2 || parts[1] != "kB") return std::nullopt;
  const std::optional<std::uint64_t> kb = unsigned_field(parts[0]);
  if (!kb || *kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return *kb * 1024;
}

struct StatusFigures {
  std::optional<std::uint64_t> rss;
  std::uint64_t data = 0;
  std::uint64_t threads = 0;
};

StatusFigures parse_status(std::string_view text) {
  StatusFigures out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (key == "VmRSS") {
      out.rss = kilobytes_value(value);
    } else if (key == "VmData") {
      out.data = kilobytes_value(value).value_or(0);
    } else if (key == "Threads") {
      const std::vector<std::string_view> parts = fields_of(value);
      if (parts.size() == 1) out.threads = unsigned_field(parts[0]).value_or(0);
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port) {
  // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
  constexpr std::size_t kLocal = 1, kState = 3, kInode = 9;
  std::vector<std::uint64_t> inodes;
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t eol = table.find('\n', pos);
    if (eol == std::string_view::npos) eol = table.size();
    const std::vector<std::string_view> f = fields_of(table.substr(pos, eol - pos));
    pos = eol + 1;
    if (f.size() <= kInode || f[kState] != "0A") continue;
    const std::optional<std::uint64_t> local_port = address_port(f[kLocal]);
    if (!local_port || *local_port != port) continue;
    const std::optional<std::uint64_t> inode = unsigned_field(f[kInode]);
    if (inode && *inode != 0) inodes.push_back(*inode);
  }
  return inodes;
}

std::optional<std::uint32_t> listening_socket_owner(std::uint16_t port,
                                                    const fs::path& proc_root) {
  std::vector<std::uint64_t> candidates;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    if (const std::optional<std::string> text = read_proc_file(proc_root / table, 1 << 16)) {
      for (const std::uint64_t inode : listening_socket_inodes(*text, port)) {
        if (std::find(candidates.begin(), candidates.end(), inode) == candidates.end()) {
          candidates.push_back(inode);
        }
      }
    }
  }
  if (candidates.empty()) return std::nullopt;
  // One pass over the descriptors: the owner of each candidate, the earliest candidate winning.
  // Finding the first candidate ends the pass.
  Directory root(proc_root.native());
  if (!root.is_open()) return std::nullopt;
  std::vector<std::optional<std::uint32_t>> owners(candidates.size());
  for (const std::uint32_t pid : process_ids(root)) {
    bool first_found = false;
    visit_socket_inodes(proc_root.native(), pid, [&](std::uint64_t inode) {
      const auto found = std::find(candidates.begin(), candidates.end(), inode);
      if (found == candidates.end()) return true;
      const std::size_t index = static_cast<std::size_t>(found - candidates.begin());
      if (!owners[index]) owners[index] = pid;
      first_found = index == 0;
      return !first_found;
    });
    if (first_found) return pid;
  }
  for (const std::optional<std::uint32_t>& owner : owners) {
    if (owner) return owner;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> stat_cpu_ticks(std::string_view stat) {
  // "pid (comm) state ppid ...": utime and stime are fields 14 and 15, counted from the pid; the
  // command name ends at the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> f = fields_of(stat.substr(close + 1));
  constexpr std::size_t kUtime = 14 - 3, kStime = 15 - 3;
  if (f.size() <= kStime) return std::nullopt;
  const std::optional<std::uint64_t> user = unsigned_field(f[kUtime]);
  const std::optional<std::uint64_t> system = unsigned_field(f[kStime]);
  if (!user || !system || *user > std::numeric_limits<std::uint64_t>::max() - *system) {
    return std::nullopt;
  }
  return *user + *system;
}

long clock_ticks_per_second() {
  static const long ticks = [] {
    const long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? t : 100;
  }();
  return ticks;
}

std::optional<ProcessSample> read_process_sample(std::uint32_t pid, const fs::path& proc_root) {
  const fs::path dir = proc_root / std::to_string(pid);
  const std::optional<std::string> stat = read_proc_file(dir / "stat");
  if (!stat) return std::nullopt;
  const std::optional<std::uint64_t> ticks = stat_cpu_ticks(*stat);
  if (!ticks) return std::nullopt;
  const std::optional<std::string> status = read_proc_file(dir / "status");
  if (!status) return std::nullopt;
  const StatusFigures figures = parse_status(*status);
  if (!figures.rss) return std::nullopt;
  ProcessSample sample;
  sample.cpu_sec = static_cast<double>(*ticks) / static_cast<double>(clock_ticks_per_second());
  sample.rss_bytes = *figures.rss;
  sample.data_bytes = figures.data;
  sample.threads = figures.threads;
  return sample;
}

}  // namespace lumivale::platform
