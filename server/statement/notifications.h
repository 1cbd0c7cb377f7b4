// The advisory notifications of a statement (a cartesian product, an unknown label, an unbounded
// pattern), made here for every front end that reports them (Bolt's summary, gRPC's query
// summary), from the statement's text as the client sent it, before it runs, whether it runs
// autocommit or in a transaction. The front end reads its client's wishes (minimum severity,
// disabled categories) off its own wire and renders the list; which notifications a statement
// earns is decided only here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/notification/notification.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::statement {

// The notifications for `text` on `database` (whose label names are read on every call), in
// order: those at `min_severity` and above (OFF: none at all), none of a category in
// `disabled_categories` (compared exactly: "PERFORMANCE", "HINT"). Never fails the statement.
std::vector<notification::Notification> statement_notifications(
    std::string_view text, const core::SharedGraph& database,
    notification::NotificationSeverity min_severity,
    const std::vector<std::string>& disabled_categories);

}  // namespace lumivale::server::statement
