// Functions only the engine itself calls: label tests built from label expressions, the
// uniqueness test between the relationships of one MATCH, the key of a composite index seek, the
// test that a bound node matched again on its own is still there, the keys of an IN list seek.
// Their names carry the generated-name mark, which no statement can write, so a statement that
// names them meets the usual unknown-function error while the engine's own calls still run.
#pragma once

#include <string_view>

#include "cypher/ast/generated_name.h"

namespace lumivale::cypher::ast {

inline constexpr std::string_view kHasLabelFunction = "`has_label";
inline constexpr std::string_view kRelsApartFunction = "`rels_apart";
inline constexpr std::string_view kCompositeKeyFunction = "`composite_key";
inline constexpr std::string_view kNodeVisibleFunction = "`node_visible";
// The value of an index seek for `n.p IN list`: its arguments are the list and the whole test.
inline constexpr std::string_view kAnyKeyFunction = "`any_key";

static_assert(is_generated_name(kHasLabelFunction) && is_generated_name(kRelsApartFunction) &&
              is_generated_name(kCompositeKeyFunction) && is_generated_name(kNodeVisibleFunction) &&
              is_generated_name(kAnyKeyFunction));

}  // namespace lumivale::cypher::ast
