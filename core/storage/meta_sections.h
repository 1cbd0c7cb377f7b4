// The nine meta sections of a database file (names and counters, definitions, statistics) encoded
// from a graph, and the rule that they fit one page together.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/meta_budget.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/statistics.h"
#include "core/storage/snapshot_records.h"

namespace lumivale::core {

// The nine meta sections of `graph` plus `extra`, encoded (names and counters; definitions;
// statistics).
std::array<std::vector<std::uint8_t>, kMetaSectionCount> encode_meta_sections(
    const GraphStore& graph, const MetaAddition& extra = {});

// Fails with RecordTooLarge {size, 16316} when the meta records of `graph` plus `extra` would not
// fit one page together, size counting the records and all but one of their slot entries. The
// statistics count as the empty record: they give way to definitions (see below). Does nothing
// while the graph is loading definitions.
void check_meta_page_fits(const GraphStore& graph, const MetaAddition& extra);

// `stats` trimmed so that their record fits the room the other meta sections of `graph` leave in
// the page; none when not even their totals fit. The rule, also applied by every save to the
// statistics it writes: the first of these that fits is kept, each step dropping more:
//   all of them; without histograms; without per-property entries; the totals alone
//   (node and relationship counts, generation).
std::shared_ptr<const GraphStatistics> fit_statistics_to_meta_page(const GraphStore& graph,
                                                                   GraphStatistics stats);

}  // namespace lumivale::core
