// The apoc.* dispatch chain: four dispatchers, each serving a fixed set of names (compared after
// ASCII lower-casing) and handing every other name on to the next; the last fails a name nobody
// serves with "Unknown procedure: ...". Each served name runs the handler its family installed;
// a family without a handler answers "procedure not available yet: <name>".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cypher/frame/row.h"
#include "cypher/procedure/apoc_names.h"
#include "cypher/procedure/family_hooks.h"

namespace lumivale::apoc {

// What a family's handler receives: the call and the name with its ASCII letters lower-cased
// (the handler tells the names it serves apart by it; its messages quote call.name).
struct ApocCall {
  const cypher::procedure::FamilyCall& call;
  std::string_view lowered;
};

// Every output row of the call, or a thrown CypherError.
using ApocHandler = std::vector<cypher::frame::Row> (*)(const ApocCall& call);

// Installs the handler of a family named in apoc_names.tsv; throws std::invalid_argument for a
// family the list does not name. Called at start-up, before statements run.
void set_family_handler(std::string_view family, ApocHandler handler);

// Where a name goes: the dispatcher and family that serve it. `by_prefix` marks the tail's
// prefix rules ("apoc.export.arrow…", "apoc.export.…", "apoc.import.…").
struct ApocRoute {
  cypher::procedure::ApocDispatcher dispatcher;
  std::uint8_t family;
  bool by_prefix = false;
};

// The route of a name as written (lower-cased inside, in place on the stack), none for a name no
// dispatcher serves. Allocates nothing.
std::optional<ApocRoute> apoc_route(std::string_view name);

// The head of the chain of four dispatchers. Each runs a name it serves and hands any other to
// the next one; the last throws the Semantic error "Unknown procedure: <lower-cased name> (not
// among the supported apoc.* procedures)" for a name nobody serves, the empty name included.
std::vector<cypher::frame::Row> apoc_dispatch_first(const cypher::procedure::FamilyCall& call);

// Installs the chain as the runner of the apoc. family of the CALL operator.
void install_apoc_chain();

}  // namespace lumivale::apoc
