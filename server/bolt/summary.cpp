#include "server/bolt/summary.h"

#include "server/bolt/bolt_type.h"

namespace lumivale::server::bolt {

namespace {
using PS = PackStreamValue;

double seconds(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count() < 0 ? 0 : d.count();
  return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

}  // namespace

const char* query_kind_text(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return "w";
    case 2:
      return "rw";
    case 3:
      return "s";
    default:
      return "r";
  }
}

PackStreamMap build_result_summary(BoltConnection& c, const PendingResult& r) {
  const ConnectionState state = c.state;
  const std::uint8_t major = c.bolt_major;
  const Clock::time_point now = Clock::now();
  const std::int64_t t_last =
      now > r.started
          ? std::chrono::duration_cast<std::chrono::milliseconds>(now - r.started).count()
          : 0;
  PackStreamMap m;
  m.reserve(24);
  m.emplace_back("has_more", PS::boolean(false));
  m.emplace_back("t_last", PS::integer(t_last));
  m.emplace_back("type", PS::string(query_kind_text(r.query_type)));
  const auto& s = r.statistics;
  const std::pair<const char*, std::uint64_t> counters[] = {
      {"nodes-created", s.nodes_created},
      {"nodes-deleted", s.nodes_deleted},
      {"relationships-created", s.relationships_created},
      {"relationships-deleted", s.relationships_deleted},
      {"properties-set", s.properties_set},
      {"labels-added", s.labels_added},
      {"labels-removed", s.labels_removed},
      {"indexes-added", s.indexes_added},
      {"indexes-removed", s.indexes_removed},
      {"constraints-added", s.constraints_added},
      {"constraints-removed", s.constraints_removed},
  };
  bool updates = false;
  for (const auto& [key, value] : counters) {
    if (value == 0) continue;
    updates = true;
    m.emplace_back(key, PS::integer(static_cast<std::int64_t>(value)));
  }
  m.emplace_back("parsing_time", PS::floating(seconds(r.parsing_time)));
  m.emplace_back("planning_time", PS::floating(seconds(r.planning_time)));
  m.emplace_back("plan_execution_time", PS::floating(seconds(r.plan_execution_time)));
  m.emplace_back("db", PS::string(c.database));
  if (state != ConnectionState::TX_STREAMING && c.last_bookmark) {
    m.emplace_back("bookmark", PS::string(*c.last_bookmark));
  }
  if (r.plan_description) m.emplace_back("profile", to_packstream(*r.plan_description, major));
  if (updates) {
    m.emplace_back("contains_updates", PS::boolean(true));
    // Drivers read the counters from a nested "stats" map.
    PackStreamMap stats;
    for (const auto& [key, value] : counters) {
      if (value != 0) stats.emplace_back(key, PS::integer(static_cast<std::int64_t>(value)));
    }
    m.emplace_back("stats", PS::map(std::move(stats)));
  }
  if (!r.notifications.empty()) {
    const bool diagnostic = major > 5 || (major == 5 && c.bolt_minor >= 6);
    PS::List list;
    list.reserve(r.notifications.size());
    for (const Notification& n : r.notifications) {
      const std::string_view severity = notification::severity_text(n.severity);
      PackStreamMap e;
      e.emplace_back("code", PS::string(std::string(n.code)));
      e.emplace_back("title", PS::string(std::string(n.title)));
      e.emplace_back("description", PS::string(n.description));
      e.emplace_back("severity", PS::string(std::string(severity)));
      e.emplace_back("category", PS::string(std::string(n.category)));
      if (n.position) {
        PackStreamMap p;
        p.emplace_back("offset", PS::integer(n.position->offset));
        p.emplace_back("line", PS::integer(n.position->line));
        p.emplace_back("column", PS::integer(n.position->column));
        e.emplace_back("position", PS::map(std::move(p)));
      }
      if (diagnostic) {
        PackStreamMap d;
        d.emplace_back("OPERATION", PS::string(""));
        d.emplace_back("OPERATION_CODE", PS::string("0"));
        d.emplace_back("CURRENT_SCHEMA", PS::string("/"));
        d.emplace_back("_status_parameters", PS::map({}));
        d.emplace_back("_severity", PS::string(std::string(severity)));
        d.emplace_back("_classification", PS::string(std::string(n.category)));
        e.emplace_back("diagnostic_record", PS::map(std::move(d)));
      }
      list.push_back(PS::map(std::move(e)));
    }
    m.emplace_back("notifications", PS::list(std::move(list)));
  }
  return m;
}

}  // namespace lumivale::server::bolt
