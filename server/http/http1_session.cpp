// HTTP/1.1 sessions on plain connections.
#include "server/http/http1_session_impl.h"

namespace lumivale::server::http {

std::string lower_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template awaitable<void> serve_http1<PlainStream>(PlainStream&, beast::flat_buffer&,
                                                  const SessionContext&);

}  // namespace lumivale::server::http
