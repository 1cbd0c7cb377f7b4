// The loop of a thread that serves an I/O context.
#pragma once

#include "platform/allocator.h"
#include "server/asio.h"

namespace lumivale::server {

// Runs the context's handlers until it stops. What the handlers allocate (a request's buffers,
// what an answer was built from) is often freed on other threads, and such memory stays with this
// thread while it runs nothing; so an idle spell hands it back, as the blocking pool's idle
// threads do.
inline void run_io_thread(boost::asio::io_context& io) {
  platform::IdleMemorySweep sweep;
  while (!io.stopped()) {
    if (io.run_one_for(sweep.wait()) > 0) {
      sweep.worked();
    } else if (!io.stopped()) {
      sweep.sweep();
    }
  }
}

}  // namespace lumivale::server
