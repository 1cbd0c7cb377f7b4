// A linear query: the clause list of an EXISTS or CALL body or of a statement. The clause records
// join with the parser of query clauses; until then a body is only its span.
#pragma once

#include "gql/tree/span.h"

namespace lumivale::gql {

struct QueryBody {
  Span span;
};

}  // namespace lumivale::gql
