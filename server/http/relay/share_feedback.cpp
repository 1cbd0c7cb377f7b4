// POST /api/share-query and POST /api/feedback: the body goes to the outside service as compact
// JSON, its answer comes back mapped (a failed call is 502 with the route's prefix).
#include <atomic>
#include <exception>

#include "core/graph/property_value.h"
#include "platform/process.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/relay/relays.h"
#include "server/http/response.h"
#include "server/program_version.h"

namespace lumivale::server::http::relay {

namespace {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

std::atomic<int> relays_running{0};

bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

constexpr char kJsonContent[] = "Content-Type: application/json; charset=utf-8";

HttpResponse too_many() { return error_response(503, "too many relay requests in progress"); }

// Runs one call on the blocking pool and maps its outcome; the permit is released when the call
// itself ends, even when the caller has gone by then.
boost::asio::awaitable<HttpResponse> relay(std::string prefix, OutsideRequest request,
                                           RelayPermit permit) {
  struct Outcome {
    CallResult call;
    AnswerText answer;
  };
  auto work = [request = std::move(request), permit = std::move(permit)]() {
    Outcome out;
    out.call = call_outside(request, out.answer.sink());
    return out;
  };
  try {
    // Named before it is awaited: g++ 12 may destroy a temporary inside a co_await twice.
    auto call = run_blocking(std::move(work));
    const Outcome out = co_await std::move(call);
    co_return map_answer(prefix, out.call, out.answer);
  } catch (const std::exception& e) {
    co_return error_response(502, std::string("task panicked: ") + e.what());
  }
}

}  // namespace

std::optional<RelayPermit> RelayPermit::take() {
  int now = relays_running.load(std::memory_order_relaxed);
  do {
    if (now >= kMaxRelayCalls) return std::nullopt;
  } while (!relays_running.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
  return RelayPermit();
}

RelayPermit::~RelayPermit() {
  if (held_) relays_running.fetch_sub(1, std::memory_order_acq_rel);
}

std::optional<std::string> client_address(const HttpRequest& request) {
  if (auto forwarded = request.header("x-forwarded-for"); forwarded && visible_ascii(*forwarded)) {
    return std::string(trim_blanks(forwarded->substr(0, forwarded->find(','))));
  }
  if (auto real = request.header("x-real-ip"); real && visible_ascii(*real)) {
    return std::string(*real);
  }
  return std::nullopt;
}

void add_feedback_defaults(JsonValue& body) {
  auto* object = std::get_if<JsonObject>(&body.data);
  if (object == nullptr) return;
  object->try_emplace("appVersion", JsonValue{std::string(kProgramVersion)});
  object->try_emplace("platform", JsonValue{std::string(platform::system_name())});
}

HttpResponse map_answer(std::string_view prefix, const CallResult& call, const AnswerText& answer) {
  if (call.failure) return error_response(502, std::string(prefix) + *call.failure);
  static const std::string kEmptyObject = "{}";
  const bool readable = !call.body_broken && !answer.too_long && core::is_valid_utf8(answer.bytes);
  auto parsed = cypher::functions::parse_json(readable ? answer.bytes : kEmptyObject);
  const int status = call.status;
  if (status == 200) {
    return parsed.value ? json_into_response(*parsed.value) : json_into_response(ok_object());
  }
  const int shown = status >= 100 && status <= 999 ? status : 502;
  if (parsed.value) return json_into_response(*parsed.value, shown);
  return error_response(shown, "Upstream error");
}

boost::asio::awaitable<HttpResponse> share_query(HttpState state, HttpRequest& request) {
  JsonValue body = json_body(request);
  auto permit = RelayPermit::take();
  if (!permit) co_return too_many();
  OutsideRequest out;
  out.url = relay_address(state.api_base, "/api/share");
  cypher::functions::write_json(out.body, body);
  out.headers.emplace_back(kJsonContent);
  out.bounds = answer_bounds();
  auto relayed = relay("Share request failed: ", std::move(out), std::move(*permit));
  co_return co_await std::move(relayed);
}

boost::asio::awaitable<HttpResponse> submit_feedback(HttpState state, HttpRequest& request) {
  JsonValue body = json_body(request);
  auto permit = RelayPermit::take();
  if (!permit) co_return too_many();
  const std::optional<std::string> address = client_address(request);
  add_feedback_defaults(body);
  OutsideRequest out;
  out.url = relay_address(state.api_base, "/api/feedback");
  cypher::functions::write_json(out.body, body);
  out.headers.emplace_back(kJsonContent);
  // "X-Forwarded-For:" alone would make the client drop the header; "X-Forwarded-For;" sends it
  // empty.
  if (address) out.headers.push_back(address->empty() ? "X-Forwarded-For;" : "X-Forwarded-For: " + *address);
  out.bounds = answer_bounds();
  auto relayed = relay("Feedback request failed: ", std::move(out), std::move(*permit));
  co_return co_await std::move(relayed);
}

}  // namespace lumivale::server::http::relay
