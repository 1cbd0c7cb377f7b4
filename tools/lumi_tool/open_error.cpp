// The one error line of a database open that failed, whatever the failure was.
#include <exception>
#include <iostream>
#include <new>

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "tools/lumi_tool/command.h"

namespace lumivale::tools {

Failure open_failure() {
  std::string text;
  try {
    throw;
  } catch (const core::GraphError& e) {
    text = cypher::CypherError(e).what();
  } catch (const std::bad_alloc&) {
    text = "out of memory while opening the database";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error while opening the database";
  }
  std::cout << "{\"error\":";
  write_json_string(std::cout, text);
  std::cout << "}\n";
  return Failure{"", 1};
}

}  // namespace lumivale::tools
