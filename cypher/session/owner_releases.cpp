#include "cypher/session/owner_releases.h"

#include <map>
#include <mutex>
#include <string>

#include "cypher/eval/query_context.h"

namespace lumivale::cypher::session {
namespace {

struct Releases {
  std::mutex mutex;
  std::uint64_t count = 0;
  // Each user's latest release, as the count after it. A name is a few bytes and users are few.
  std::map<std::string, std::uint64_t, std::less<>> latest;
};

Releases& releases() {
  static Releases r;
  return r;
}

}  // namespace

std::uint64_t owner_release_mark() {
  Releases& r = releases();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.count;
}

std::uint64_t statement_owner_mark() {
  const eval::QueryContext* context = eval::current_query_context();
  if (context != nullptr && context->owner_mark) return *context->owner_mark;
  return owner_release_mark();
}

void note_owner_release(std::string_view user) {
  Releases& r = releases();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.latest.insert_or_assign(std::string(user), ++r.count);
}

bool released_since(const Principal& owner, std::uint64_t mark) {
  if (!owner.user || owner.by_api_key) return false;
  Releases& r = releases();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.latest.find(*owner.user);
  return it != r.latest.end() && it->second > mark;
}

}  // namespace lumivale::cypher::session
