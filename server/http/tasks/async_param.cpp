#include "server/http/tasks/async_param.h"

#include <optional>
#include <string>

#include "server/http/extract.h"

namespace lumivale::server::http {

bool parse_async_param(std::string_view query) {
  constexpr std::string_view kPrefix = "Failed to deserialize query string: ";
  std::optional<bool> value;
  for_each_query_pair(query, [&](const std::string& name, const std::string& text) {
    if (name != "async") return;
    if (value) throw HttpRejection(400, std::string(kPrefix) + "duplicate field `async`");
    if (text == "true") {
      value = true;
    } else if (text == "false") {
      value = false;
    } else {
      throw HttpRejection(400,
                          std::string(kPrefix) + "provided string was not `true` or `false`");
    }
  });
  return value.value_or(false);
}

}  // namespace lumivale::server::http
