#include "server/statement/reader_wait.h"

#include <thread>

namespace lumivale::server::statement {

std::optional<core::ReadTx> begin_read_for(core::SharedGraph& graph,
                                           std::chrono::steady_clock::time_point deadline,
                                           bool keeps_reserve) {
  if (!keeps_reserve) return graph.begin_read_until(deadline);
  constexpr std::uint32_t kLimit = core::ReaderSlots::kMaxReaders - kAdminReaderReserve;
  for (;;) {
    if (graph.active_readers() < kLimit) {
      std::optional<core::ReadTx> read = graph.begin_read_until(deadline);
      if (!read) return std::nullopt;
      // Counted with every read claimed meanwhile: of claims that race, none keeps a slot of
      // the reserve.
      if (graph.active_readers() <= kLimit) return read;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace lumivale::server::statement
