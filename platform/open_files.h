// How many files (sockets included) this process may hold open at once: the listeners fit their
// connection caps under it, so that database files and administrators always find a descriptor.
#pragma once

#include <cstdint>
#include <optional>

namespace lumivale::platform {

// The process's limit of open descriptors now (the soft limit); none when there is no limit or
// it cannot be read.
std::optional<std::uint64_t> open_file_limit();

}  // namespace lumivale::platform
