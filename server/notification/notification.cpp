#include "server/notification/notification.h"

namespace lumivale::server::notification {

std::string_view severity_text(NotificationSeverity severity) {
  switch (severity) {
    case NotificationSeverity::INFORMATION:
      return "INFORMATION";
    case NotificationSeverity::WARNING:
      return "WARNING";
    case NotificationSeverity::OFF:
      break;
  }
  return "OFF";
}

Notification cartesian_product_notification(std::uint64_t groups) {
  Notification n;
  n.description =
      "If a part of a query contains multiple disconnected patterns, this will build a cartesian "
      "product between all those parts. This may produce a large amount of data (" +
      std::to_string(groups) +
      " disconnected patterns). Consider adding a relationship or WHERE clause to connect the "
      "patterns.";
  n.code = kCartesianProductCode;
  n.title = "This query builds a cartesian product between disconnected patterns.";
  n.category = kCategoryPerformance;
  return n;
}

Notification unknown_label_notification(std::string_view name) {
  Notification n;
  n.description =
      "One of the labels in your query is not available in the database, make sure you didn't "
      "misspell it or that the label is available when you run this statement in your "
      "application (the missing label name is: " +
      std::string(name) + ")";
  n.code = kUnknownLabelCode;
  n.title = "The provided label is not in the database.";
  n.category = kCategoryHint;
  return n;
}

Notification unbounded_pattern_notification() {
  Notification n;
  n.description =
      "Using an unbounded variable-length pattern may lead to long-running queries as the number "
      "of hops grows. Consider adding an upper bound, e.g. [*..10].";
  n.code = kUnboundedPatternCode;
  n.title =
      "The provided pattern is unbounded, consider adding an upper limit to the number of node "
      "hops.";
  n.category = kCategoryPerformance;
  return n;
}

}  // namespace lumivale::server::notification
