// Randomness from the operating system's cryptographic source: identifiers, keys, UUIDs and
// unseeded algorithm seeds come from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumivale::platform {

// Fills `out` with random bytes; throws std::system_error if the source fails.
void os_random_bytes(std::span<std::byte> out);

std::uint64_t os_random_u64();

}  // namespace lumivale::platform
