// Readings of this process and machine (resident memory, total physical memory, processor count),
// its environment, its executable and the programs it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::platform {

// Bytes of this process's memory resident in RAM now (its working set); 0 if it cannot be read.
std::uint64_t process_resident_bytes();

// The highest resident size this process reached (since it started or since the last reset);
// 0 if it cannot be read.
std::uint64_t process_peak_resident_bytes();

// Starts the peak resident size over from the current size; false where the system cannot.
bool reset_process_peak_resident();

// Keeps this thread, and the threads it starts from now on, on processor `cpu`; false when the
// system refuses (no such processor, or not allowed).
bool pin_to_processor(unsigned cpu);

// Bytes of physical memory installed in the machine; 0 if it cannot be read.
std::uint64_t total_physical_memory_bytes();

// Processors this process may use (at least 1): those of its affinity mask (what taskset sets),
// fewer when its control group's processor-time limit grants less (a container's CPU limit).
unsigned processor_count();

// The processors a control group's processor-time limit grants, rounded up: `cpu_max` is the
// limit as the group's cpu.max file holds it, "<quota> <period>" in microseconds ("200000 100000"
// grants 2) or "max <period>" for none. None for no limit or text that is not a limit.
std::optional<unsigned> processors_of_cpu_limit(std::string_view cpu_max);

// The name of the operating system this build runs on, in lower case: "linux".
const char* system_name();

// The value of an environment variable, none when it is not set. Read anew on every call.
std::optional<std::string> environment_variable(const std::string& name);

// Sets an environment variable of this process, replacing an inherited value. Not thread-safe
// against concurrent readers: call it before other threads read the environment.
void set_environment_variable(const std::string& name, const std::string& value);

// Reads an environment variable and removes it from this process: the variable is unset and
// its text is overwritten where it lay, so the system's copy of the process environment (what
// other processes of the same user can read) no longer shows the value. None when it was not set.
// Not thread-safe: call it before any other thread exists.
std::optional<std::string> take_environment_variable(const std::string& name);

// The full path of the running executable; none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// Runs a program (looked up in PATH when `program` has no slash) with the given arguments, no
// shell in between, and waits for it. Returns its exit status, or -1 when it could not be started
// or did not exit normally.
int run_program(const std::string& program, const std::vector<std::string>& args);

// Raises this process's limit of open files (sockets included) to the most the system allows it,
// so a server is not held to the small default of a login session. Returns the limit now in
// force; 0 when the system cannot tell.
std::uint64_t raise_open_file_limit();

}  // namespace lumivale::platform
