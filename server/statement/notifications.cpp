#include "server/statement/notifications.h"

#include "server/notification/generate_notifications.h"

namespace lumivale::server::statement {

std::vector<notification::Notification> statement_notifications(
    std::string_view text, const core::SharedGraph& database,
    notification::NotificationSeverity min_severity,
    const std::vector<std::string>& disabled_categories) {
  return notification::generate_notifications(text, database, min_severity, disabled_categories);
}

}  // namespace lumivale::server::statement
