#include "server/notification/generate_notifications.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "core/interner.h"
#include "core/tx/shared_graph.h"
#include "server/notification/label_scan.h"
#include "server/notification/pattern_groups.h"

namespace lumivale::server::notification {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Exact statement text to its count of disconnected pattern groups.
using CountMap = std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>>;

void store(CountMap& map, std::string_view text, std::uint64_t count) {
  if (map.size() >= kNotificationCacheLimit && map.find(text) == map.end()) map.clear();
  map.insert_or_assign(std::string(text), count);
}

CountMap& thread_cache() {
  thread_local CountMap cache;
  return cache;
}

struct SharedCache {
  std::shared_mutex mutex;
  CountMap map;
};

SharedCache& shared_cache() {
  static SharedCache cache;
  return cache;
}

std::uint64_t cartesian_count(std::string_view text) {
  CountMap& local = thread_cache();
  if (auto it = local.find(text); it != local.end()) return it->second;
  SharedCache& shared = shared_cache();
  std::optional<std::uint64_t> found;
  {
    std::shared_lock lock(shared.mutex);
    if (auto it = shared.map.find(text); it != shared.map.end()) found = it->second;
  }
  if (!found) {
    found = disconnected_pattern_groups(text);
    std::unique_lock lock(shared.mutex);
    store(shared.map, text, *found);
  }
  store(local, text, *found);
  return *found;
}

bool disabled(const std::vector<std::string>& categories, std::string_view category) {
  return std::find(categories.begin(), categories.end(), category) != categories.end();
}

}  // namespace

std::vector<Notification> generate_notifications(
    std::string_view text, const core::SharedGraph& database, NotificationSeverity min_severity,
    const std::vector<std::string>& disabled_categories) {
  return generate_notifications(text, database.graph().interner(), min_severity,
                                disabled_categories);
}

std::vector<Notification> generate_notifications(
    std::string_view text, const core::Interner& names, NotificationSeverity min_severity,
    const std::vector<std::string>& disabled_categories) {
  std::vector<Notification> out;
  if (min_severity == NotificationSeverity::OFF) return out;
  const bool performance = !disabled(disabled_categories, kCategoryPerformance);
  const bool hint = !disabled(disabled_categories, kCategoryHint);

  if (performance) {
    const std::uint64_t groups = cartesian_count(text);
    if (groups >= 2) out.push_back(cartesian_product_notification(groups));
  }
  if (hint && text.find(':') != std::string_view::npos) {
    for (const LabelCandidate& candidate : label_candidates(text)) {
      if (names.lookup(candidate.name)) continue;
      // Drops repeats of a name, and a name that an earlier description happens to contain.
      const bool described = std::any_of(out.begin(), out.end(), [&](const Notification& n) {
        return n.description.find(candidate.name) != std::string::npos;
      });
      if (!described) out.push_back(unknown_label_notification(candidate.name));
    }
  }
  if (performance && text.find("[*]") != std::string_view::npos) {
    out.push_back(unbounded_pattern_notification());
  }
  return out;
}

void clear_notification_caches() {
  thread_cache().clear();
  SharedCache& shared = shared_cache();
  std::unique_lock lock(shared.mutex);
  shared.map.clear();
}

}  // namespace lumivale::server::notification
