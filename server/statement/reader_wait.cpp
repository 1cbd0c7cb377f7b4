#include "server/statement/reader_wait.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "server/auth/privilege.h"

namespace lumivale::server::statement {

SharePool& reader_shares(const core::SharedGraph& graph) {
  // One pool per database for the life of the process. A database dropped and another made at
  // its address find the pool empty: every read of the first ended before it went.
  static std::mutex mutex;
  static std::unordered_map<const core::SharedGraph*, std::unique_ptr<SharePool>> pools;
  std::lock_guard lock(mutex);
  std::unique_ptr<SharePool>& pool = pools[&graph];
  if (!pool)
    pool = std::make_unique<SharePool>(core::ReaderSlots::kMaxReaders, std::nullopt, false);
  return *pool;
}

ReaderCaller api_key_reader() { return {auth::api_key_holder().user, true}; }

std::string reader_share_refusal(std::string_view user) {
  return "too many reads for user '" + std::string(user) + "'";
}

ReaderClaim begin_read_for(core::SharedGraph& graph, std::chrono::steady_clock::time_point deadline,
                           const ReaderCaller& caller) {
  ReaderClaim claim;
  std::shared_ptr<ShareHold> share;
  if (caller.user) {
    std::optional<ShareHold> taken = reader_shares(graph).try_take(*caller.user, caller.admin);
    if (!taken) {
      claim.refusal = reader_share_refusal(*caller.user);
      return claim;
    }
    share = std::make_shared<ShareHold>(std::move(*taken));
  }
  if (caller.admin) {
    if (std::optional<core::ReadTx> read = graph.begin_read_until(deadline)) {
      claim.read.emplace(std::move(*read));
    }
  } else {
    constexpr std::uint32_t kLimit = core::ReaderSlots::kMaxReaders - kAdminReaderReserve;
    while (graph.wait_readers_fewer_than(kLimit, deadline)) {
      std::optional<core::ReadTx> read = graph.begin_read_until(deadline);
      if (!read) break;
      claim.read.emplace(std::move(*read));
      // Counted with every read claimed meanwhile: of claims that race, none keeps a slot of
      // the reserve.
      if (graph.active_readers() <= kLimit) break;
      claim.read.reset();
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  if (claim.read && share) claim.read->keep_until_end(std::move(share));
  return claim;
}

}  // namespace lumivale::server::statement
