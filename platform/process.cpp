#include "platform/process.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumivale::platform {

std::uint64_t process_resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long total_pages = 0, resident_pages = 0;
  int n = std::fscanf(f, "%llu %llu", &total_pages, &resident_pages);
  std::fclose(f);
  if (n != 2) return 0;
  long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::uint64_t>(resident_pages) *
         static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

std::uint64_t process_peak_resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) {
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found ? static_cast<std::uint64_t>(kib) * 1024 : 0;
}

bool reset_process_peak_resident() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

bool pin_to_processor(unsigned cpu) {
  if (cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

std::uint64_t total_physical_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

const char* system_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

namespace {

// The addresses [start, end) of the environment block the process was started with, which the
// system shows as its environment (fields 50 and 51 of /proc/self/stat); none when unreadable.
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> initial_environment_block() {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (f == nullptr) return std::nullopt;
  char buffer[4096];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // The command name (field 2) may hold spaces and parentheses: count fields after the last ')'.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return std::nullopt;
  ++p;
  unsigned long long start = 0, end = 0;
  for (int field = 3; field <= 51; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return std::nullopt;
    char* after = nullptr;
    const unsigned long long value = std::strtoull(p, &after, 10);
    if (field == 50) start = value;
    if (field == 51) end = value;
    p = after;
    while (*p != ' ' && *p != '\0') ++p;
  }
  if (start == 0 || end <= start) return std::nullopt;
  return std::pair{static_cast<std::uintptr_t>(start), static_cast<std::uintptr_t>(end)};
}

}  // namespace

std::optional<std::string> take_environment_variable(const std::string& name) {
  const std::string key = name + "=";
  std::optional<std::string> value;
  std::vector<char*> entries;  // every copy of the name, should the block hold it twice
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, key.c_str(), key.size()) != 0) continue;
    if (!value) value.emplace(*e + key.size());
    entries.push_back(*e);
  }
  if (!value) return std::nullopt;
  ::unsetenv(name.c_str());
  // The text in the inherited block stays where it was after the unset: wipe it there. Strings
  // elsewhere (set by the process itself) are not what the system shows, and may be read-only.
  if (const auto block = initial_environment_block()) {
    for (char* text : entries) {
      const auto at = reinterpret_cast<std::uintptr_t>(text);
      if (at < block->first || at >= block->second) continue;
      const std::size_t length = std::strlen(text);
      volatile char* p = text;
      for (std::size_t i = 0; i < length; ++i) p[i] = '\0';
    }
  }
  return value;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

int run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<unsigned> processors_of_cpu_limit(std::string_view cpu_max) {
  const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
  };
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) {
    cpu_max.remove_suffix(1);
  }
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> quota = number(cpu_max.substr(0, space));
  const std::optional<std::uint64_t> period = number(cpu_max.substr(space + 1));
  if (!quota || !period) return std::nullopt;
  const std::uint64_t n = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::min<std::uint64_t>(n, std::numeric_limits<unsigned>::max()));
}

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return std::nullopt;
  char buffer[256];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  return std::string(buffer, n);
}

// The smallest processor-time limit of this process's control group and the groups above it
// (cgroup v2's cpu.max, or v1's cfs quota and period); none without one.
std::optional<unsigned> control_group_processors() {
  const std::optional<std::string> groups = read_small_file("/proc/self/cgroup");
  if (!groups) return std::nullopt;
  std::optional<unsigned> least;
  const auto consider = [&least](std::optional<unsigned> n) {
    if (n && (!least || *n < *least)) least = n;
  };
  std::string_view rest = *groups;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    // "hierarchy:controllers:path"
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    bool v1_cpu = false;
    for (std::string_view c = controllers; !c.empty();) {
      const std::size_t comma = c.find(',');
      if (c.substr(0, comma) == "cpu") v1_cpu = true;
      c = comma == std::string_view::npos ? std::string_view() : c.substr(comma + 1);
    }
    if (!v2 && !v1_cpu) continue;
    const std::string root =
        v2 ? std::string("/sys/fs/cgroup") : "/sys/fs/cgroup/" + std::string(controllers);
    for (;;) {
      const std::string dir = root + (path == "/" ? std::string() : path);
      if (v2) {
        if (const auto text = read_small_file(dir + "/cpu.max")) {
          consider(processors_of_cpu_limit(*text));
        }
      } else {
        const auto quota = read_small_file(dir + "/cpu.cfs_quota_us");
        const auto period = read_small_file(dir + "/cpu.cfs_period_us");
        if (quota && period && !quota->empty() && quota->front() != '-') {
          std::string q = *quota;
          while (!q.empty() && (q.back() == '\n' || q.back() == ' ')) q.pop_back();
          consider(processors_of_cpu_limit(q + " " + *period));
        }
      }
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return least;
}

}  // namespace

unsigned processor_count() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  if (const std::optional<unsigned> limit = control_group_processors()) {
    n = std::max(1u, std::min(n, *limit));
  }
  return n;
}

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace lumivale::platform
