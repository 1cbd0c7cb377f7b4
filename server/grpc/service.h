// The shared state of the gRPC service and what one call hands its operation. Built once by
// start_grpc_server and read by every call; its parts carry their own locks.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/grpc/auth.h"
#include "server/grpc/call_status.h"
#include "server/server_settings.h"
#include "server/user_shares.h"

namespace lumivale::server::auth {
class SharedAuthCatalog;
}
namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::grpc_api {

class CallTicket;
class GrpcSessionStore;

struct GrpcService {
  // The default database's file, where user changes are stored; none without a file.
  std::optional<std::string> auth_catalog_path;
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::shared_ptr<auth::SharedAuthCatalog> auth_catalog;
  std::shared_ptr<const ServerSettings> settings;
  std::unique_ptr<GrpcAuthenticator> authenticator;
  // The open server-side transactions.
  std::shared_ptr<GrpcSessionStore> sessions;
  // How many calls one user has in flight at most, beside the others'.
  std::shared_ptr<SharePool> call_shares = std::make_shared<SharePool>(kGrpcCallsInFlight);
  // Ends the transactions of a user who is dropped or whose password changed.
  LiveSessions::Watch user_ends;

  static constexpr std::size_t kGrpcCallsInFlight = 1024;
};

// Takes a logged-on caller's place among the calls in flight and enters the call among the live
// sessions, so that `on_end` runs once its user is dropped or its password changes. Nothing for
// a caller without a user name; the RESOURCE_EXHAUSTED status "server busy: try again" (nothing
// taken) when the user holds its share of the calls already.
std::optional<Status> take_call_share(const GrpcService& service, const GrpcCaller& caller,
                                      std::function<void()> on_end, ShareHold& share,
                                      LiveSessions::Session& live);

// An operation whose answers filled its call's queue. It holds no pool thread while it waits:
// the call resumes it on whichever pool thread takes it once there is room again, and it keeps
// with it everything it needs (its transaction, its result stream, its deadline and user).
class PausedWork {
 public:
  virtual ~PausedWork() = default;
  // Goes on until the queue is full again (none: it waits again) or the operation is over (the
  // call's status).
  virtual std::optional<Status> resume() = 0;
};

// One call as its operation sees it. Operations run on the blocking pool.
struct CallContext {
  CallContext(const GrpcService& s, std::optional<std::string> authorization_value,
              std::string peer_text)
      : service(s), authorization(std::move(authorization_value)), peer(std::move(peer_text)) {}

  const GrpcService& service;
  // The first "authorization" value, none when the call carries none.
  std::optional<std::string> authorization;
  // gRPC's peer text ("ipv4:127.0.0.1:40000").
  std::string peer;
  // When the call began: the server's query time-out counts from here.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Set by authenticate().
  GrpcCaller caller;
  // Set by an operation that could not take a lock yet: the dispatcher runs it again shortly,
  // with this context, without holding a pool thread meanwhile.
  bool run_again = false;
  // Set once the operation has run before for this call (after run_again or a wait in a queue).
  bool retried = false;
  // The call's place in the queue of a transaction it names (set by the dispatcher).
  std::shared_ptr<CallTicket> ticket;
  // Set by an operation whose call waits behind another one on its transaction: the dispatcher
  // leaves it until the ticket runs it again, holding no pool thread meanwhile.
  bool parked = false;
  // Set by an operation that handed on answers until its call's queue was full: the call resumes
  // it once there is room, holding no pool thread meanwhile.
  std::shared_ptr<PausedWork> paused;
  // Set while the operation runs on one of the transport's threads: it may try a lock or a reader
  // slot there, never wait for one.
  bool on_io_thread = false;
  // Set by the call once its client has gone: a running statement stops at its next pull.
  std::shared_ptr<const std::atomic<bool>> client_gone;
  // Set by the call: a statement tells it before it answers whether its answers have no effect
  // to report (true for a read outside a transaction), so that such an answer the answer budget
  // cannot hold ends the call busy instead of being held. Any other answers are only counted.
  std::function<void(bool)> answers_may_be_dropped;

  // The first step of every operation but Subscribe's; checked once per call, however often the
  // operation runs.
  Status authenticate() {
    if (!auth_status_) {
      auth_status_ = service.authenticator->authenticate(authorization, peer, caller);
    }
    return *auth_status_;
  }

  // authenticate() where that needs no password hashing: false (nothing checked yet) where it
  // would.
  bool authenticate_without_hashing() {
    if (!auth_status_) {
      std::optional<Status> status =
          service.authenticator->authenticate_without_hashing(authorization, peer, caller);
      if (!status) return false;
      auth_status_ = std::move(*status);
    }
    return true;
  }

  // Whether the call's credentials name an administrator (GrpcAuthenticator).
  bool names_an_administrator() const {
    return service.authenticator->names_an_administrator(authorization);
  }

  // What an operation returns after setting run_again.
  Status later() {
    run_again = true;
    return Status(StatusCode::UNAVAILABLE, "retry");
  }

  // What an operation returns after its call was queued on a transaction.
  Status park() {
    parked = true;
    return Status(StatusCode::UNAVAILABLE, "queued");
  }

  // The server's query time-out as a point in time, none without one.
  std::optional<std::chrono::steady_clock::time_point> deadline() const {
    if (!service.settings || !service.settings->query_timeout) return std::nullopt;
    return started + *service.settings->query_timeout;
  }

  std::optional<Status> auth_status_;
};

}  // namespace lumivale::server::grpc_api
