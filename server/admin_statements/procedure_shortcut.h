// Five procedure calls answered before the engine compiles anything: CALL db.ping, db.labels,
// db.propertyKeys, db.relationshipTypes and dbms.components in their exact short forms. The
// statement as sent must begin with "call " (ASCII letters in any case, one space); the name
// after it may end in "()" or "(" and is matched in any case. Arguments, YIELD or a ";" leave
// the statement to the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cypher/session/session.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::admin {

enum class Shortcut { Ping, Labels, PropertyKeys, RelationshipTypes, Components };

// The shortcut `statement` (as sent) asks for, none for every other statement.
std::optional<Shortcut> procedure_shortcut(std::string_view statement);

// The shortcut's answer (query kind 0). db.ping has no columns and no rows and touches no graph;
// the others are answered by the engine's own procedures, so the shortcut and the same CALL with
// YIELD agree, on a fresh snapshot of what `graph` has committed, taken and given back here.
// Throws the store's GraphError when no reader slot is free, the engine's CypherError when the
// procedure fails.
cypher::session::QueryResult answer_shortcut(Shortcut shortcut, core::SharedGraph& graph,
                                             const std::optional<std::string>& user);

}  // namespace lumivale::server::admin
