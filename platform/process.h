// Readings of this process and machine: resident memory, total physical memory, processor count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumivale::platform {

// Bytes of this process's memory resident in RAM now (its working set); 0 if it cannot be read.
std::uint64_t process_resident_bytes();

// Bytes of physical memory installed in the machine; 0 if it cannot be read.
std::uint64_t total_physical_memory_bytes();

// Processors available to this process (at least 1).
unsigned processor_count();

// The value of an environment variable, none when it is not set. Read anew on every call.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace lumivale::platform
