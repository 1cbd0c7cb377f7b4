// generate_notifications: the advisory warnings for one statement before it runs. The cartesian
// count costs a parse, so it is cached per exact text (a per-thread cache, then a process-wide
// one); the label check reads the names of the database at hand on every call, so a label
// created since, or another database, is never answered from a stale entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/notification/notification.h"

namespace lumivale::core {
class Interner;
class SharedGraph;
}  // namespace lumivale::core

namespace lumivale::server::notification {

// The notifications for `text` in order: the cartesian product (when its patterns form two or
// more disconnected groups), one unknown-label warning per name the database does not know (in
// text order, repeats dropped), and the unbounded-pattern warning when the text holds "[*]".
// Minimum severity OFF answers nothing at once; a category in `disabled_categories` (compared
// exactly: "PERFORMANCE", "HINT") suppresses its notifications. Never fails the statement.
std::vector<Notification> generate_notifications(
    std::string_view text, const core::SharedGraph& database, NotificationSeverity min_severity,
    const std::vector<std::string>& disabled_categories);

// The same against a name table; safe on any thread beside the database's one writer.
std::vector<Notification> generate_notifications(
    std::string_view text, const core::Interner& names, NotificationSeverity min_severity,
    const std::vector<std::string>& disabled_categories);

// Both caches hold at most this many texts; the next new text empties a full one first.
inline constexpr std::size_t kNotificationCacheLimit = 1024;

// For tests: empties the process-wide cache and the calling thread's cache.
void clear_notification_caches();

}  // namespace lumivale::server::notification
