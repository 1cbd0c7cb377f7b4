#include "bench/catalogue.h"

#include <ostream>

namespace lumivale::bench {

namespace {
constexpr ParamKind kId = ParamKind::RandomId;
constexpr ParamKind kFromTo = ParamKind::RandomFromTo;
constexpr ParamKind kNext = ParamKind::NextId;
constexpr ParamKind kNone = ParamKind::NoParams;
}  // namespace

const std::array<QueryDef, kQueryCount> QUERIES = {{
    {"single_vertex_read", "MATCH (n:User {id: $id}) RETURN n", "read", kId},
    {"single_vertex_property", "MATCH (n:User {id: $id}) RETURN n.age, n.name", "read", kId},
    {"pattern_short", "MATCH (n:User {id: $id})-[e]->(m) RETURN m LIMIT 1", "read", kId},
    {"pattern_cycle", "MATCH (n:User {id: $id})-[e1]->(m)-[e2]->(n) RETURN e1, m, e2", "read",
     kId},
    {"pattern_long",
     "MATCH (n1:User {id: $id})-[e1]->(n2)-[e2]->(n3)-[e3]->(n4)<-[e4]-(n5) RETURN n5 LIMIT 1",
     "read", kId},
    {"expansion_1", "MATCH (s:User {id: $id})-->(n:User) RETURN n.id", "expansion", kId},
    {"expansion_1_with_filter", "MATCH (s:User {id: $id})-->(n:User) WHERE n.age >= 18 RETURN n.id",
     "expansion", kId},
    {"expansion_2", "MATCH (s:User {id: $id})-->()-->(n:User) RETURN DISTINCT n.id", "expansion",
     kId},
    {"expansion_2_with_filter",
     "MATCH (s:User {id: $id})-->()-->(n:User) WHERE n.age >= 18 RETURN DISTINCT n.id",
     "expansion", kId},
    {"expansion_3", "MATCH (s:User {id: $id})-->()-->()-->(n:User) RETURN DISTINCT n.id",
     "expansion", kId},
    {"expansion_3_with_filter",
     "MATCH (s:User {id: $id})-->()-->()-->(n:User) WHERE n.age >= 18 RETURN DISTINCT n.id",
     "expansion", kId},
    {"expansion_4", "MATCH (s:User {id: $id})-->()-->()-->()-->(n:User) RETURN DISTINCT n.id",
     "expansion", kId},
    {"expansion_4_with_filter",
     "MATCH (s:User {id: $id})-->()-->()-->()-->(n:User) WHERE n.age >= 18 RETURN DISTINCT n.id",
     "expansion", kId},
    {"neighbours_2", "MATCH (s:User {id: $id})-[*1..2]->(n:User) RETURN DISTINCT n.id",
     "expansion", kId},
    {"neighbours_2_with_filter",
     "MATCH (s:User {id: $id})-[*1..2]->(n:User) WHERE n.age >= 18 RETURN DISTINCT n.id",
     "expansion", kId},
    {"neighbours_2_with_data",
     "MATCH (s:User {id: $id})-[*1..2]->(n:User) RETURN DISTINCT n.id, n.age, n.name", "expansion",
     kId},
    {"neighbours_2_with_data_and_filter",
     "MATCH (s:User {id: $id})-[*1..2]->(n:User) WHERE n.age >= 18 RETURN DISTINCT n.id, n",
     "expansion", kId},
    {"scan_expand", "MATCH (n:User)-[:Friend]->(m:User) RETURN n.id, m.id", "scan", kNone},
    {"scan_expand_filter", "MATCH (n:User)-[:Friend]->(m:User) WHERE m.age > 50 RETURN n.id, m.id",
     "scan", kNone},
    {"scan_expand_2hop", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN DISTINCT m.id",
     "scan", kNone},
    {"scan_expand_2hop_filter",
     "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) WHERE m.age > 50 RETURN DISTINCT m.id",
     "scan", kNone},
    {"scan_project", "MATCH (n:User) RETURN n.age, n.name", "scan", kNone},
    {"scan_agg_global", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN count(m)", "scan",
     kNone},
    {"scan_agg_grouped", "MATCH (n:User)-[:Friend]->()-[:Friend]->(m:User) RETURN m.age, count(*)",
     "scan", kNone},
    {"shortest_path",
     "MATCH (n:User {id: $from}), (m:User {id: $to}) WITH n, m MATCH p = shortestPath((n)-[*..15]->(m)) "
     "RETURN [node IN nodes(p) | node.id] AS path",
     "shortest_path", kFromTo},
    {"all_shortest_paths",
     "MATCH (n:User {id: $from}), (m:User {id: $to}) WITH n, m MATCH p = allShortestPaths((n)-[*..2]->(m)) "
     "RETURN [node IN nodes(p) | node.id] AS path",
     "shortest_path", kFromTo},
    {"vertex_create", "CREATE (n:UserTemp {id: $id}) RETURN n", "write", kNext},
    {"edge_create", "MATCH (a:User {id: $from}), (b:User {id: $to}) CREATE (a)-[:TempEdge]->(b)",
     "write", kFromTo},
    {"vertex_update", "MATCH (n:User {id: $id}) SET n.property = -1", "update", kId},
    {"count", "MATCH (n) RETURN count(n), count(n.age)", "aggregate", kNone},
    {"min_max_avg", "MATCH (n) RETURN min(n.age), max(n.age), avg(n.age)", "aggregate", kNone},
    {"group_by_age", "MATCH (n:User) RETURN n.age, count(*)", "aggregate", kNone},
    {"aggregate_with_filter", "MATCH (n:User) WHERE n.age >= 18 RETURN n.age, count(*)",
     "aggregate", kNone},
    {"gds_pagerank",
     "CALL lumivale.pageRank.stats({maxIterations: 20, tolerance: 1e-7}) YIELD nodeCount, mean, "
     "computeMillis RETURN nodeCount, mean, computeMillis",
     "gds", kNone},
    {"gds_wcc",
     "CALL lumivale.wcc.stats({}) YIELD nodeCount, communityCount, largestCommunitySize RETURN "
     "nodeCount, communityCount, largestCommunitySize",
     "gds", kNone},
    {"gds_triangle_count",
     "CALL lumivale.triangleCount.stats({}) YIELD nodeCount, fieldCount, computeMillis RETURN "
     "nodeCount, fieldCount, computeMillis",
     "gds", kNone},
    {"gds_louvain",
     "CALL lumivale.louvain.stats({maxLevels: 5, maxIterations: 10}) YIELD nodeCount, "
     "communityCount RETURN nodeCount, communityCount",
     "gds", kNone},
}};

const std::array<std::string_view, 8> QUERY_GROUPS = {
    "read", "expansion", "scan", "aggregate", "shortest_path", "update", "write", "gds"};

std::optional<std::int64_t> variant_vertex_count(std::string_view variant) {
  if (variant == "small") return 10000;
  if (variant == "medium") return 100000;
  if (variant == "large") return 1632803;
  return std::nullopt;
}

namespace {

void append_group(std::vector<const QueryDef*>& out, std::string_view group) {
  for (const QueryDef& q : QUERIES) {
    if (q.group == group) out.push_back(&q);
  }
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const std::size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

}  // namespace

std::vector<const QueryDef*> select_queries(const std::optional<std::string>& groups,
                                            std::ostream& warnings) {
  std::vector<const QueryDef*> out;
  if (!groups || groups->empty() || *groups == "all") {
    for (std::string_view g : QUERY_GROUPS) append_group(out, g);
    return out;
  }
  std::string_view rest = *groups;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trim(rest.substr(0, comma));
    bool found = false;
    for (std::string_view g : QUERY_GROUPS) {
      if (g == item) {
        append_group(out, g);
        found = true;
        break;
      }
    }
    if (!found) {
      for (const QueryDef& q : QUERIES) {
        if (q.name == item) {
          out.push_back(&q);
          found = true;
          break;
        }
      }
    }
    if (!found) warnings << "Warning: unknown group/query '" << item << "', skipping\n" << std::flush;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

BenchRng make_rng() {
  std::random_device source;
  std::seed_seq seed{source(), source(), source(), source(), source(), source(), source(),
                     source()};
  return BenchRng(seed);
}

namespace {
std::atomic<std::int64_t> g_next_vertex_id{1000000};
}  // namespace

std::int64_t next_vertex_id() { return g_next_vertex_id.fetch_add(1, std::memory_order_relaxed); }

QueryParams make_query_params(ParamKind kind, std::int64_t vertex_count, BenchRng& rng) {
  QueryParams params;
  switch (kind) {
    case ParamKind::RandomId: {
      std::uniform_int_distribution<std::int64_t> pick(1, vertex_count);
      params.emplace_back("id", pick(rng));
      break;
    }
    case ParamKind::RandomFromTo: {
      std::uniform_int_distribution<std::int64_t> pick(1, vertex_count);
      const std::int64_t from = pick(rng);
      std::int64_t to = pick(rng);
      while (to == from) to = pick(rng);
      params.emplace_back("from", from);
      params.emplace_back("to", to);
      break;
    }
    case ParamKind::NextId:
      params.emplace_back("id", next_vertex_id());
      break;
    case ParamKind::NoParams:
      break;
  }
  return params;
}

}  // namespace lumivale::bench
