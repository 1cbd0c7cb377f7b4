// Client notifications: the advisory warnings that accompany a query result (Bolt summary
// "notifications", gRPC query summary). The codes, titles and categories are protocol texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::server::notification {

// As a minimum severity, OFF turns notifications off altogether.
enum class NotificationSeverity : std::uint8_t { INFORMATION = 0, WARNING = 1, OFF = 2 };

// "WARNING", "INFORMATION" (and "OFF").
std::string_view severity_text(NotificationSeverity severity);

struct NotificationPosition {
  std::uint32_t offset = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct Notification {
  std::string description;
  std::optional<NotificationPosition> position;  // never set by generate_notifications
  std::string_view code;                         // the fixed texts below
  std::string_view title;
  std::string_view category;  // "PERFORMANCE" or "HINT"
  NotificationSeverity severity = NotificationSeverity::WARNING;
};

inline constexpr std::string_view kCategoryPerformance = "PERFORMANCE";
inline constexpr std::string_view kCategoryHint = "HINT";

inline constexpr std::string_view kCartesianProductCode =
    "Neo.ClientNotification.Statement.CartesianProductWarning";
inline constexpr std::string_view kUnknownLabelCode =
    "Neo.ClientNotification.Statement.UnknownLabelWarning";
inline constexpr std::string_view kUnboundedPatternCode =
    "Neo.ClientNotification.Statement.UnboundedVariableLengthPatternWarning";

// The three notifications, with their variable part filled in.
Notification cartesian_product_notification(std::uint64_t groups);
Notification unknown_label_notification(std::string_view name);
Notification unbounded_pattern_notification();

}  // namespace lumivale::server::notification
