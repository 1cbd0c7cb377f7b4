// The algorithm listing: the same text `lumi-inspect algorithms` prints, under "algorithms". It
// is built from the calling thread's catalogue, which exists after the thread's first use.
#include "server/http/routes/algorithm_routes.h"

#include "algorithms/framework/listing_json.h"
#include "server/http/response.h"

namespace lumivale::server::http {

boost::asio::awaitable<HttpResponse> list_algorithms() {
  HttpResponse r;
  r.body = "{\"algorithms\":";
  r.body += algorithms::algorithm_listing_json();
  r.body += '}';
  r.add_header("content-type", std::string(kJsonType));
  co_return r;
}

}  // namespace lumivale::server::http
