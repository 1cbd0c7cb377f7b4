#include "platform/process.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

unsigned processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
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
