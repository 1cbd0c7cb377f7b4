#include "cypher/libraries/register_libraries.h"

#include <mutex>

namespace lumivale::cypher::libraries {

void register_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each family installs its runner here as it lands.
  });
}

}  // namespace lumivale::cypher::libraries
