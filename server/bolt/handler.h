// One accepted Bolt connection, served by one task from start to end: the optional TLS handshake
// and the Bolt handshake (10 s together), then one message at a time under the 120 s idle limit:
// read, decode, answer (PULL streamed here, every other request through the dispatcher), write.
#pragma once

#include <memory>
#include <string>

#include "server/asio.h"
#include "server/blocking.h"
#include "server/bolt/listener.h"

namespace lumivale::server::bolt {

// The plain and TLS connection tasks; both log their outcome and return nothing. `door` is the
// connection's place at the listener's door (closed to make room while it has not logged on).
boost::asio::awaitable<void> handle_bolt_connection(boost::asio::ip::tcp::socket socket,
                                                    std::string peer, std::string listen_address,
                                                    std::shared_ptr<BoltServerState> state,
                                                    DoorTicket door = {});
boost::asio::awaitable<void> handle_bolt_connection_tls(boost::asio::ip::tcp::socket socket,
                                                        std::string peer,
                                                        std::string listen_address,
                                                        std::shared_ptr<BoltServerState> state,
                                                        DoorTicket door = {});

// A connection the door has no place for (every place is held by clients that logged on): the
// handshake (TLS too) is answered and its first message (HELLO) gets the FAILURE
// Neo.TransientError.General.DatabaseError "server busy: try again", then the connection is
// closed, all within kBoltRefusalTimeout. It holds no place at the door.
boost::asio::awaitable<void> refuse_bolt_connection(boost::asio::ip::tcp::socket socket,
                                                    std::string peer, std::string listen_address,
                                                    std::shared_ptr<BoltServerState> state);

// The blocking pool is the server's, shared with every other front end.
using server::run_blocking;
using server::wait_for_blocking_tasks;
namespace detail {
using server::detail::blocking_task_finished;
using server::detail::blocking_task_started;
}  // namespace detail

}  // namespace lumivale::server::bolt
