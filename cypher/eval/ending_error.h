// Telling, of an error caught as any exception on a pool worker, whether it ends the statement.
#pragma once

#include <exception>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::eval {

// ends_statement of the error `e` holds (false for none, or one that is no CypherError): the
// workers of a long phase stop taking work once one of them has seen the statement end.
inline bool ends_statement(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const CypherError& error) {
    return ends_statement(error);
  } catch (...) {
    return false;
  }
}

}  // namespace lumivale::cypher::eval
