// Bytes as a client's stream after the handshake, fed to one connection's request state machine
// the way the connection task feeds it, with memory in place of the socket: chunks joined into
// messages, each decoded and answered (PULL streamed, writes given the writer lock). The first
// byte picks the negotiated version. Every request gets an answer that ends in a summary (SUCCESS,
// IGNORED or FAILURE), or the connection closes; in FAILED only RESET is served; once the
// connection is gone its transaction is rolled back, the writer lock and reader slots are free,
// and the graph is the fixture unless a commit was reported.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "libraries/register_libraries.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/connection.h"
#include "server/bolt/dispatcher.h"
#include "server/bolt/framing.h"
#include "server/bolt/messages.h"
#include "server/bolt/pull.h"
#include "server/bolt/run.h"
#include "server/bolt/server_error.h"
#include "server/bolt/transaction.h"
#include "server/packstream/decode.h"
#include "server/registry/database_registry.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

using server::bolt::BoltConnection;
using server::bolt::BoltRequest;
using server::bolt::BoltResponse;
using server::bolt::ConnectionState;
using server::bolt::ServerError;
using server::packstream::PackStreamValue;
namespace bolt = server::bolt;

struct Version {
  std::uint8_t major, minor;
};
constexpr Version kVersions[] = {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4},
                                 {5, 5}, {5, 6}, {5, 7}, {5, 8}, {6, 0}};

const std::string& fixture_text() {
  static const std::string text = [] {
    libraries::register_libraries();
    core::GraphStore g;
    core::build_small_graph(g);
    return graph_text(g);
  }();
  return text;
}

// The answers in `framed` (chunked messages, as written to the socket), decoded.
std::vector<PackStreamValue> answers_in(const std::vector<std::uint8_t>& framed) {
  std::vector<PackStreamValue> out;
  std::size_t at = 0;
  std::vector<std::uint8_t> message;
  while (at < framed.size()) {
    require(framed.size() - at >= 2, "an answer cut inside a chunk header");
    const std::size_t length = (std::size_t{framed[at]} << 8) | framed[at + 1];
    at += 2;
    if (length == 0) {
      require(!message.empty(), "an empty answer message");
      out.push_back(server::packstream::decode_value(message));
      message.clear();
      continue;
    }
    require(framed.size() - at >= length, "an answer cut inside a chunk");
    message.insert(message.end(), framed.begin() + at, framed.begin() + at + length);
    at += length;
  }
  require(message.empty(), "an answer without its end marker");
  return out;
}

std::uint8_t tag_of(const PackStreamValue& v) {
  require(v.kind() == server::packstream::PackStreamKind::Structure, "an answer not a structure");
  return v.as_structure().tag;
}

class Session {
 public:
  explicit Session(Version version) {
    core::GraphStore g;
    core::build_small_graph(g);
    shared_ = std::make_shared<core::SharedGraph>(std::move(g));
    registry_ = server::registry::DatabaseRegistry::in_memory("lumivale", shared_);
    auto settings = std::make_shared<bolt::BoltSettings>();
    settings->query_timeout = std::chrono::milliseconds(100);
    connection_ = std::make_unique<BoltConnection>(
        registry_, "127.0.0.1:7687", server::auth::SharedAuthCatalog::create(), settings);
    connection_->bolt_major = version.major;
    connection_->bolt_minor = version.minor;
    commit_before_ = shared_->last_commit();
  }

  // Serves one whole message; false when the connection closes after it.
  bool serve(const std::vector<std::uint8_t>& bytes) {
    BoltConnection& c = *connection_;
    PackStreamValue value;
    BoltRequest request;
    try {
      value = server::packstream::decode_value(bytes);
      request = bolt::decode_client_message(std::move(value));
    } catch (const server::packstream::DecodeError&) {
      return false;  // the task logs it and closes the connection
    } catch (const ServerError&) {
      return false;
    }
    if (std::holds_alternative<bolt::Goodbye>(request)) return false;
    const bool was_failed = c.state == ConnectionState::FAILED;
    const bool is_reset = std::holds_alternative<bolt::Reset>(request);
    std::vector<std::uint8_t> out;
    if (auto* pull = std::get_if<bolt::Pull>(&request)) {
      bolt::PullJob job = bolt::start_pull(c, pull->extra, out);
      while (!job.done) bolt::continue_pull(c, job, out);
    } else {
      bolt::DispatchResult r = bolt::dispatch_bolt_request(c, std::move(request));
      if (r.write) r.responses.push_back(with_lock(*r.write));
      if (r.first_write) r.responses.push_back(with_lock(*r.first_write));
      if (r.begin) r.responses.push_back(with_slot(*r.begin));
      for (const BoltResponse& answer : r.responses) bolt::append_response(out, answer);
    }
    const std::vector<PackStreamValue> answers = answers_in(out);
    require(!answers.empty(), "a request without an answer");
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
      require(tag_of(answers[i]) == bolt::kRecordTag, "a summary before the last answer");
    }
    const std::uint8_t last = tag_of(answers.back());
    require(last == bolt::kSuccessTag || last == bolt::kFailureTag || last == bolt::kIgnoredTag,
            "a request's answer does not end in a summary");
    if (was_failed && !is_reset) {
      require(answers.size() == 1 && last == bolt::kIgnoredTag,
              "a request in FAILED answered other than IGNORED");
    }
    if (c.state == ConnectionState::FAILED) {
      require(last == bolt::kFailureTag || last == bolt::kIgnoredTag,
              "FAILED entered without a FAILURE");
    }
    if (c.in_transaction()) {
      require(c.transaction != nullptr, "a transaction state without a transaction");
    }
    return true;
  }

  // The connection goes away: what it held must be released and nothing half done kept.
  void close() {
    connection_.reset();
    std::optional<core::WriteTx> tx =
        shared_->begin_write_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    require(tx.has_value(), "the writer lock is held after the connection closed");
    tx.reset();
    require(shared_->active_readers() == 0, "a reader slot is held after the connection closed");
    core::ReadTx read = shared_->begin_read();
    const std::string now = graph_text(read);
    if (shared_->last_commit() == commit_before_) {
      require(now == fixture_text(), "the graph changed without a commit");
    }
  }

 private:
  template <class Pending>
  BoltResponse with_lock(Pending& pending) {
    std::optional<core::WriteTx> tx = pending.target->graph().begin_write_until(
        std::chrono::steady_clock::now() + std::chrono::seconds(1));
    require(tx.has_value(), "the writer lock is held by nobody's live transaction");
    if constexpr (std::is_same_v<Pending, bolt::PendingWrite>) {
      return bolt::complete_autocommit_write(*connection_, pending, std::move(*tx));
    } else {
      return bolt::complete_first_write(*connection_, pending, std::move(*tx));
    }
  }

  BoltResponse with_slot(bolt::PendingBegin& pending) {
    std::optional<core::ReadTx> read = pending.target->graph().begin_read_until(
        std::chrono::steady_clock::now() + std::chrono::seconds(1));
    require(read.has_value(), "every reader slot is held by nobody's live transaction");
    return bolt::complete_read_begin(*connection_, pending, std::move(*read));
  }

  std::shared_ptr<core::SharedGraph> shared_;
  std::shared_ptr<server::registry::DatabaseRegistry> registry_;
  std::unique_ptr<BoltConnection> connection_;
  std::uint64_t commit_before_ = 0;
};

void serve_stream(std::span<const std::uint8_t> stream, Version version) {
  Session session(version);
  std::vector<std::uint8_t> message;
  std::size_t at = 0;
  while (stream.size() - at >= 2) {
    const std::size_t length = (std::size_t{stream[at]} << 8) | stream[at + 1];
    at += 2;
    if (length == 0) {
      if (message.empty()) continue;  // keep-alive
      if (!session.serve(message)) break;
      message.clear();
      continue;
    }
    if (message.size() + length > bolt::kMaxMessageSize || stream.size() - at < length) break;
    message.insert(message.end(), stream.begin() + at, stream.begin() + at + length);
    at += length;
  }
  session.close();
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale::fuzz;
  if (size < 1) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (reaches_outside(raw)) return -1;  // not kept in the corpus
  fixture_text();
  const Version version = kVersions[data[0] % std::size(kVersions)];
  on_deep_stack([&] { serve_stream(std::span(data + 1, size - 1), version); });
  return 0;
}
