// The apoc.* procedures as one list (apoc_names.tsv, turned into a table at build time): which
// dispatcher of the chain serves each name, which family's handler runs it, and what it may do.
// The chain routes by this table and the effect table reads it, so the two cannot drift.
// Kept in the engine (not apoc/): the planner and the effect checks read it before any CALL runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cypher/procedure/procedure_effects.h"

namespace lumivale::cypher::procedure {

// The four dispatchers of the chain, in the order a name passes them.
enum class ApocDispatcher : std::uint8_t { First = 0, Second = 1, Third = 2, Tail = 3 };

struct ApocNameRow {
  std::string_view lower;  // all ASCII letters lower-cased: what the chain compares
  std::string_view name;   // as documented
  ApocDispatcher dispatcher;
  std::uint8_t family;  // index into apoc_family_names()
  ProcedureEffect effect;
};

// Every row, in the order of the list.
std::span<const ApocNameRow> apoc_name_rows();

// The family names, in the order of their first row; a row's `family` indexes this list.
std::span<const std::string_view> apoc_family_names();

// The index of a family name, none for a name the list does not use.
std::optional<std::uint8_t> apoc_family_index(std::string_view family);

// The row whose lower-case name equals `lower` byte for byte, nullptr for none. By length first,
// then the names' last eight bytes; no hashing, no allocation.
const ApocNameRow* find_apoc_name(std::string_view lower);

}  // namespace lumivale::cypher::procedure
