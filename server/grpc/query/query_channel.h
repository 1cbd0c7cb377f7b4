// QueryChannel: a stream of statements each way on one call. Requests are taken strictly one
// after the other; the next is read only once every item of the current one is written. Every
// item carries its request's id; a failure is one error item, never a call failure once the
// caller is authenticated. The end of the request stream, or a request that does not decode,
// ends the call OK after the items already written.
#pragma once

#include <memory>

#include "server/grpc/async_call.h"

namespace lumivale::server::grpc_api {

struct GrpcService;

// Starts the channel on a call the listener took; it owns itself from then on.
void make_query_channel(std::shared_ptr<const GrpcService> service,
                        std::unique_ptr<AsyncCallSlot> slot);

}  // namespace lumivale::server::grpc_api
