// Reading a gds.<name>.<mode> procedure name: done once per call, before any input row, with exact
// byte comparisons only. A name ending in ".estimate" is an estimate call whatever precedes it;
// otherwise the part after the last "." must be one of the four modes and the part before a name
// of the gds algorithm table.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "algorithms/gds/algorithm_table.h"

namespace lumivale::algorithms::gds {

enum class GdsMode : std::uint8_t { Stream, Stats, Write, Mutate };

std::string_view gds_mode_text(GdsMode mode);

struct ResolvedGdsName {
  bool estimate = false;
  GdsMode mode = GdsMode::Stream;
  GdsAlgorithm algorithm{};  // set unless estimate
};

// The name as written, "gds." included. Throws Semantic "Unknown procedure: <name> (not a
// supported gds.* procedure)" without a mode or with another one, and "gds.<algorithm>: no
// Lumivale engine mapping yet (mapped: ...)" for a name outside the table. Allocates nothing on
// success.
ResolvedGdsName resolve_gds_name(std::string_view full_name);

}  // namespace lumivale::algorithms::gds
