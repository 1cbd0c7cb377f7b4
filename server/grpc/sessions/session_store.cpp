#include "server/grpc/sessions/session_store.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "platform/random.h"
#include "server/grpc/status.h"
#include "server/registry/database_handle.h"

namespace lumivale::server::grpc_api {
namespace {

Status not_found(const std::string& id) {
  return grpc_status_new(StatusCode::NOT_FOUND, "transaction " + id + " not found");
}
Status timed_out() {
  return grpc_status_new(StatusCode::DEADLINE_EXCEEDED, "transaction timeout exceeded");
}
Status finished() {
  return grpc_status_new(StatusCode::FAILED_PRECONDITION, "transaction already finished");
}
Status in_use() { return grpc_status_new(StatusCode::ABORTED, "transaction is still in use"); }

// What a transaction holds, taken out of its session under the session's lock so that the roll
// back (which may take a while for a large transaction) happens after the lock is let go.
struct Taken {
  std::optional<core::WriteTx> write;
  std::optional<core::ReadTx> read;
  std::unique_ptr<ReadReservation> reservation;

  // The write rolls back, the snapshot ends, then its place among the readers goes.
  void end() {
    write.reset();
    read.reset();
    reservation.reset();
  }
  Taken() = default;
  Taken(Taken&&) = default;
  Taken& operator=(Taken&&) = delete;
  ~Taken() { end(); }
};

void take_out(GrpcSession& s, Taken& t) {
  if (s.write) {
    t.write.emplace(std::move(*s.write));
    s.write.reset();
  }
  if (s.read) {
    t.read.emplace(std::move(*s.read));
    s.read.reset();
  }
  t.reservation = std::move(s.reservation);
}

GrpcSessionStore::IdBytes os_random_id() {
  GrpcSessionStore::IdBytes bytes{};
  platform::os_random_bytes(std::as_writable_bytes(std::span(bytes)));
  return bytes;
}

}  // namespace

// ---- CallTicket -------------------------------------------------------------------------------

// Makes the first live waiter head; the ones whose cancel missed them come back in `gone`.
std::shared_ptr<CallTicket> next_head(WriterLine& line,
                                      std::vector<std::shared_ptr<CallTicket>>& gone);

void CallTicket::cancel() {
  std::shared_ptr<GrpcSession> session;
  std::shared_ptr<WriterLine> line;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    session = waiting_on_;
    line = line_;
  }
  if (line) {
    bool left = false;
    std::shared_ptr<CallTicket> head;
    std::vector<std::shared_ptr<CallTicket>> gone;
    {
      std::lock_guard lock(line->mutex);
      if (line->head == this) {
        head = next_head(*line, gone);  // its running try ends by itself and sees the cancel
      } else {
        for (auto it = line->waiting.begin(); it != line->waiting.end(); ++it) {
          if (it->get() == this) {
            line->waiting.erase(it);
            left = true;
            break;
          }
        }
      }
    }
    for (const auto& t : gone) t->resume_();
    if (head) head->resume_();
    if (left) resume_();
    return;
  }
  if (!session) return;
  bool left = false;
  {
    std::lock_guard lock(session->mutex_);
    for (auto it = session->waiting_.begin(); it != session->waiting_.end(); ++it) {
      if (it->get() == this) {
        session->waiting_.erase(it);
        left = true;
        break;
      }
    }
  }
  if (!left) return;  // handed its turn meanwhile: the operation runs and sees the cancel
  {
    std::lock_guard lock(mutex_);
    waiting_on_.reset();
  }
  resume_();
}

std::shared_ptr<CallTicket> next_head(WriterLine& line,
                                      std::vector<std::shared_ptr<CallTicket>>& gone) {
  line.head = nullptr;
  while (!line.waiting.empty()) {
    std::shared_ptr<CallTicket> t = std::move(line.waiting.front());
    line.waiting.pop_front();
    std::lock_guard lock(t->mutex_);
    if (t->cancelled_) {
      gone.push_back(std::move(t));
      continue;
    }
    line.head = t.get();
    return t;
  }
  return nullptr;
}

bool CallTicket::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// ---- GrpcSession ------------------------------------------------------------------------------

GrpcSession::GrpcSession(std::shared_ptr<registry::DatabaseHandle> database_,
                         std::string database_name_, std::optional<std::string> owner_,
                         SessionClock::time_point began_at_, std::chrono::milliseconds limit_,
                         bool read_mode_)
    : database(std::move(database_)),
      database_name(std::move(database_name_)),
      owner(std::move(owner_)),
      began_at(began_at_),
      limit(limit_),
      read_mode(read_mode_) {}

GrpcSession::~GrpcSession() {
  write.reset();
  read.reset();
  reservation.reset();
}

// ---- ReadCounts -------------------------------------------------------------------------------

bool ReadCounts::take(const std::string& database, std::size_t max) {
  std::lock_guard lock(mutex_);
  std::size_t& n = counts_[database];
  if (n >= max) return false;
  ++n;
  return true;
}

void ReadCounts::give_back(const std::string& database) {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(database);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

std::size_t ReadCounts::open(const std::string& database) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(database);
  return it == counts_.end() ? 0 : it->second;
}

// ---- SessionTurn ------------------------------------------------------------------------------

SessionTurn::~SessionTurn() {
  if (session_) store_->release(session_);
}

// ---- GrpcSessionStore -------------------------------------------------------------------------

GrpcSessionStore::GrpcSessionStore(Now now, RandomSource random)
    : now_(now ? std::move(now) : Now(&SessionClock::now)),
      random_(random ? std::move(random) : RandomSource(&os_random_id)),
      seed_(static_cast<std::size_t>(platform::os_random_u64())) {}

GrpcSessionStore::~GrpcSessionStore() {
  stop_sweeper();
  end_all();
}

std::chrono::milliseconds GrpcSessionStore::transaction_limit(
    std::int64_t timeout_ms, std::optional<std::chrono::milliseconds> server_timeout,
    std::optional<std::chrono::milliseconds> bound) {
  std::chrono::milliseconds limit = kMaxAge;
  if (timeout_ms > 0) {
    limit = std::chrono::milliseconds(timeout_ms);
  } else if (server_timeout && server_timeout->count() > 0) {
    limit = *server_timeout;
  }
  if (bound && bound->count() > 0) limit = std::min(limit, *bound);
  return limit;
}

std::string GrpcSessionStore::format_id(IdBytes b) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

GrpcSessionStore::Shard& GrpcSessionStore::shard_of(const std::string& id) {
  std::size_t h = std::hash<std::string>{}(id) ^ seed_;
  h *= 0x9E3779B97F4A7C15ULL;
  return shards_[(h >> 32) & (kShards - 1)];
}

std::unique_ptr<ReadReservation> GrpcSessionStore::reserve_read(const std::string& database) {
  if (!reads_->take(database, kMaxReadTransactions)) return nullptr;
  return std::make_unique<ReadReservation>(reads_, database);
}

std::string GrpcSessionStore::begin(std::shared_ptr<GrpcSession> session) {
  for (;;) {
    std::string id = format_id(random_());
    Shard& shard = shard_of(id);
    std::unique_lock lock(shard.mutex);
    // 122 random bits: a repeat is as good as impossible, but a repeat must never replace.
    if (shard.entries.try_emplace(id, session).second) return id;
  }
}

std::shared_ptr<GrpcSession> GrpcSessionStore::remove(const std::string& id,
                                                      const std::optional<std::string>& caller) {
  Shard& shard = shard_of(id);
  std::unique_lock lock(shard.mutex);
  const auto it = shard.entries.find(id);
  if (it == shard.entries.end() || it->second->owner != caller) return nullptr;
  std::shared_ptr<GrpcSession> s = std::move(it->second);
  shard.entries.erase(it);
  return s;
}

Status GrpcSessionStore::commit(const std::string& id, const std::optional<std::string>& caller,
                                std::string& bookmark) {
  const std::shared_ptr<GrpcSession> s = remove(id, caller);
  if (!s) return not_found(id);
  Taken taken;
  {
    std::lock_guard lock(s->mutex_);
    if (s->held_) {
      s->removed_ = true;
      return in_use();
    }
    if (s->end_ == SessionEnd::kOpen && s->past_limit(now_())) s->end_ = SessionEnd::kLimit;
    if (s->end_ == SessionEnd::kLimit) {
      take_out(*s, taken);
      return timed_out();
    }
    if (s->end_ == SessionEnd::kFinished) return finished();
    s->end_ = SessionEnd::kFinished;
    take_out(*s, taken);
  }
  core::HybridTimestamp ts;
  if (taken.write) {
    try {
      ts = taken.write->commit();
    } catch (const core::GraphError& e) {
      return grpc_status_new(StatusCode::INTERNAL, e.what());
    }
    s->database->set_modified();
  } else {
    ts = core::HybridTimestamp::unpack(s->database->graph().last_commit());
  }
  taken.end();
  bookmark = core::bookmark_text(ts);
  return Status::OK;
}

Status GrpcSessionStore::rollback(const std::string& id, const std::optional<std::string>& caller) {
  const std::shared_ptr<GrpcSession> s = remove(id, caller);
  if (!s) return not_found(id);
  Taken taken;
  {
    std::lock_guard lock(s->mutex_);
    if (s->held_) {
      s->removed_ = true;
      return in_use();
    }
    s->end_ = SessionEnd::kFinished;
    take_out(*s, taken);
  }
  return Status::OK;
}

Acquired GrpcSessionStore::acquire(const std::string& id, const std::optional<std::string>& caller,
                                   const std::shared_ptr<CallTicket>& ticket) {
  Acquired out;
  std::shared_ptr<GrpcSession> s;
  bool cancelled = false;
  {
    std::lock_guard lock(ticket->mutex_);
    s = std::move(ticket->granted_);
    ticket->granted_.reset();
    cancelled = ticket->cancelled_;
  }
  if (s) {
    // The call's turn came while it waited; a call that went away meanwhile passes it on.
    SessionTurn turn(*this, s);
    if (cancelled) {
      out.status = grpc_status_new(StatusCode::CANCELLED, "call cancelled");
      return out;
    }
    out.turn.emplace(std::move(turn));
  } else {
    if (cancelled) {
      out.status = grpc_status_new(StatusCode::CANCELLED, "call cancelled");
      return out;
    }
    {
      Shard& shard = shard_of(id);
      std::shared_lock lock(shard.mutex);
      const auto it = shard.entries.find(id);
      if (it != shard.entries.end() && it->second->owner == caller) s = it->second;
    }
    if (!s) {
      out.status = not_found(id);
      return out;
    }
    {
      std::lock_guard lock(s->mutex_);
      if (s->held_) {
        std::lock_guard ticket_lock(ticket->mutex_);
        if (ticket->cancelled_) {
          out.status = grpc_status_new(StatusCode::CANCELLED, "call cancelled");
          return out;
        }
        ticket->waiting_on_ = s;
        s->waiting_.push_back(ticket);
        out.queued = true;
        return out;
      }
      s->held_ = true;
    }
    out.turn.emplace(*this, s);
  }

  Taken taken;
  SessionEnd end;
  {
    std::lock_guard lock(s->mutex_);
    if (s->end_ == SessionEnd::kOpen && s->past_limit(now_())) {
      s->end_ = SessionEnd::kLimit;
      s->ended_at_ = now_();
      take_out(*s, taken);
    }
    end = s->end_;
  }
  taken.end();
  if (end != SessionEnd::kOpen) {
    out.turn.reset();
    out.status = end == SessionEnd::kLimit ? timed_out() : finished();
  }
  return out;
}

void GrpcSessionStore::release(const std::shared_ptr<GrpcSession>& s) {
  std::shared_ptr<CallTicket> next;
  std::vector<std::shared_ptr<CallTicket>> gone;
  Taken taken;
  {
    std::lock_guard lock(s->mutex_);
    while (!s->waiting_.empty()) {
      std::shared_ptr<CallTicket> t = std::move(s->waiting_.front());
      s->waiting_.pop_front();
      std::lock_guard ticket_lock(t->mutex_);
      t->waiting_on_.reset();
      if (t->cancelled_) {
        gone.push_back(std::move(t));  // its cancel missed it in the queue: it ends now
        continue;
      }
      t->granted_ = s;
      next = std::move(t);
      break;
    }
    if (!next) {
      s->held_ = false;
      if (s->end_ == SessionEnd::kOpen) {
        const SessionClock::time_point now = now_();
        if (s->removed_) {
          s->end_ = SessionEnd::kFinished;
          take_out(*s, taken);
        } else if (s->past_limit(now)) {
          s->end_ = SessionEnd::kLimit;
          s->ended_at_ = now;
          take_out(*s, taken);
        }
      }
    }
  }
  taken.end();
  for (const std::shared_ptr<CallTicket>& t : gone) t->resume_();
  if (next) next->resume_();
}

GrpcSessionStore::LinePlace GrpcSessionStore::enter_writer_line(
    const std::string& database, const std::shared_ptr<CallTicket>& ticket) {
  std::shared_ptr<WriterLine> line;
  {
    std::lock_guard lock(lines_mutex_);
    std::shared_ptr<WriterLine>& slot = lines_[database];
    if (!slot) slot = std::make_shared<WriterLine>();
    line = slot;
  }
  std::lock_guard lock(line->mutex);
  std::lock_guard ticket_lock(ticket->mutex_);
  if (ticket->cancelled_) return LinePlace::kCancelled;
  ticket->line_ = line;
  if (line->head == ticket.get()) return LinePlace::kHead;
  if (line->head == nullptr) {
    line->head = ticket.get();
    return LinePlace::kHead;
  }
  line->waiting.push_back(ticket);
  return LinePlace::kQueued;
}

void GrpcSessionStore::leave_writer_line(const std::shared_ptr<CallTicket>& ticket) {
  std::shared_ptr<WriterLine> line;
  {
    std::lock_guard lock(ticket->mutex_);
    line = ticket->line_;
  }
  if (!line) return;
  std::shared_ptr<CallTicket> head;
  std::vector<std::shared_ptr<CallTicket>> gone;
  {
    std::lock_guard lock(line->mutex);
    if (line->head != ticket.get()) return;
    head = next_head(*line, gone);
  }
  for (const auto& t : gone) t->resume_();
  if (head) head->resume_();
}

void GrpcSessionStore::sweep() {
  const SessionClock::time_point now = now_();
  std::vector<Taken> ended;
  std::vector<std::shared_ptr<GrpcSession>> dropped;
  for (Shard& shard : shards_) {
    std::unique_lock lock(shard.mutex);
    for (auto it = shard.entries.begin(); it != shard.entries.end();) {
      GrpcSession& s = *it->second;
      bool drop = false;
      {
        std::unique_lock session_lock(s.mutex_, std::try_to_lock);
        if (session_lock.owns_lock() && !s.held_) {
          if (s.end_ == SessionEnd::kOpen) {
            if (s.past_limit(now)) {
              s.end_ = SessionEnd::kLimit;
              s.ended_at_ = now;
              take_out(s, ended.emplace_back());
            }
          } else {
            drop = now - s.ended_at_ >= kEndedKept;
          }
        }
      }
      if (drop) {
        dropped.push_back(std::move(it->second));
        it = shard.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Rolled back and freed with no lock held.
  ended.clear();
  dropped.clear();
}

void GrpcSessionStore::start_sweeper() {
  std::lock_guard lock(sweeper_mutex_);
  if (sweeper_.joinable()) return;
  sweeper_stop_ = false;
  sweeper_ = std::thread([this] {
    std::unique_lock lock(sweeper_mutex_);
    while (!sweeper_stop_) {
      if (sweeper_wake_.wait_for(lock, kSweepPeriod, [this] { return sweeper_stop_; })) break;
      lock.unlock();
      sweep();
      lock.lock();
    }
  });
}

void GrpcSessionStore::stop_sweeper() {
  std::thread t;
  {
    std::lock_guard lock(sweeper_mutex_);
    sweeper_stop_ = true;
    t = std::move(sweeper_);
  }
  sweeper_wake_.notify_all();
  if (t.joinable()) t.join();
}

void GrpcSessionStore::end_all() {
  const SessionClock::time_point now = now_();
  std::vector<Taken> ended;
  for (Shard& shard : shards_) {
    std::unique_lock lock(shard.mutex);
    for (auto& [id, session] : shard.entries) {
      std::lock_guard session_lock(session->mutex_);
      if (session->held_ || session->end_ != SessionEnd::kOpen) continue;
      session->end_ = SessionEnd::kFinished;
      session->ended_at_ = now;
      take_out(*session, ended.emplace_back());
    }
  }
  ended.clear();
}

std::size_t GrpcSessionStore::end_owner(const std::string& owner) {
  std::vector<std::shared_ptr<GrpcSession>> out;
  for (Shard& shard : shards_) {
    std::unique_lock lock(shard.mutex);
    for (auto it = shard.entries.begin(); it != shard.entries.end();) {
      if (it->second->owner == owner) {
        out.push_back(std::move(it->second));
        it = shard.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<Taken> ended;
  for (const std::shared_ptr<GrpcSession>& s : out) {
    std::lock_guard lock(s->mutex_);
    if (s->held_) {
      s->removed_ = true;
      continue;
    }
    if (s->end_ != SessionEnd::kOpen) continue;
    s->end_ = SessionEnd::kFinished;
    take_out(*s, ended.emplace_back());
  }
  // Rolled back with no lock held.
  ended.clear();
  return out.size();
}

std::size_t GrpcSessionStore::size() const {
  std::size_t n = 0;
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.mutex);
    n += shard.entries.size();
  }
  return n;
}

}  // namespace lumivale::server::grpc_api
