// HTTP/1.1 sessions on TLS connections.
#include "server/http/http1_session_impl.h"

namespace lumivale::server::http {

template awaitable<void> serve_http1<TlsStream>(TlsStream&, beast::flat_buffer&,
                                                const SessionContext&);

}  // namespace lumivale::server::http
