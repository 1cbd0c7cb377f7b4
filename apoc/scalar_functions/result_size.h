// The size check of functions whose result grows with an argument (fill, combinations, repeated
// picks, padding): the size is computed first, and a result that would not fit the memory limit
// fails with the memory-limit error before anything is allocated.
#pragma once

#include <cstdint>

namespace lumivale::apoc::functions {

// Before building `count` values of about `value_bytes` each: the memory-limit error when they
// would not fit (the machine's memory bounds them when no limit is set).
void reserve_result(unsigned __int128 count, std::uint64_t value_bytes);

}  // namespace lumivale::apoc::functions
