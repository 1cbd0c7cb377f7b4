// A statement's records as one line of value texts, each record a list ("[1, 'a'] [2, 'b']"),
// or "error: " and the error's text.
#pragma once

#include <string>

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cypher::testing {

inline std::string records_text(const core::GraphAccess& graph, const std::string& query,
                                const session::ParameterMap& parameters = {}) {
  try {
    const session::QueryResult result = session::execute_query(graph, query, parameters);
    std::string out;
    for (const auto& record : result.records) {
      if (!out.empty()) out += " ";
      out += values::fmt_value(CypherValue::list(record));
    }
    return out;
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace lumivale::cypher::testing
